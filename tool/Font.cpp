/*
 * Draws text into an image from glyphs spelled out as rows of '#' and '.'. The lengths of the
 * pictures are checked at compile time, and GlyphOf turns a picture into one bit mask per row when
 * its character is asked for. DrawText walks the string byte by byte and passes each glyph to
 * DrawGlyph, which clips it to the image. Characters and GlyphOf read the same table, so the
 * listed characters are the ones that can be drawn.
 */
#include "Font.h"

#include <algorithm>

namespace pixcomp::tool::font {

using namespace documents;

namespace {

// A new character needs only an entry in kPictures: the lookup, the character list and the length
// check all follow the table.
struct GlyphPicture {
    char character;
    // The rows top first, each five pixels ('#' ink, '.' clear), one space between rows; rows left
    // out at the bottom are clear.
    std::string_view rows;
};

// clang-format off
constexpr GlyphPicture kPictures[] = {
    {'A', ".###. #...# #...# ##### #...# #...# #...#"},
    {'B', "####. #...# #...# ####. #...# #...# ####."},
    {'C', ".###. #...# #.... #.... #.... #...# .###."},
    {'D', "####. #...# #...# #...# #...# #...# ####."},
    {'E', "##### #.... #.... ####. #.... #.... #####"},
    {'F', "##### #.... #.... ####. #.... #.... #...."},
    {'G', ".###. #...# #.... #.### #...# #...# .####"},
    {'H', "#...# #...# #...# ##### #...# #...# #...#"},
    {'I', ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###."},
    {'J', "..### ...#. ...#. ...#. ...#. #..#. .##.."},
    {'K', "#...# #..#. #.#.. ##... #.#.. #..#. #...#"},
    {'L', "#.... #.... #.... #.... #.... #.... #####"},
    {'M', "#...# ##.## #.#.# #.#.# #...# #...# #...#"},
    {'N', "#...# #...# ##..# #.#.# #..## #...# #...#"},
    {'O', ".###. #...# #...# #...# #...# #...# .###."},
    {'P', "####. #...# #...# ####. #.... #.... #...."},
    {'Q', ".###. #...# #...# #...# #.#.# #..#. .##.#"},
    {'R', "####. #...# #...# ####. #.#.. #..#. #...#"},
    {'S', ".#### #.... #.... .###. ....# ....# ####."},
    {'T', "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#.."},
    {'U', "#...# #...# #...# #...# #...# #...# .###."},
    {'V', "#...# #...# #...# #...# #...# .#.#. ..#.."},
    {'W', "#...# #...# #...# #.#.# #.#.# #.#.# .#.#."},
    {'X', "#...# #...# .#.#. ..#.. .#.#. #...# #...#"},
    {'Y', "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#.."},
    {'Z', "##### ....# ...#. ..#.. .#... #.... #####"},
    {'a', "..... ..... .###. ....# .#### #...# .####"},
    {'b', "#.... #.... ####. #...# #...# #...# ####."},
    {'c', "..... ..... .###. #.... #.... #.... .###."},
    {'d', "....# ....# .#### #...# #...# #...# .####"},
    {'e', "..... ..... .###. #...# ##### #.... .###."},
    {'f', "..##. .#... ####. .#... .#... .#... .#..."},
    {'g', "..... ..... .#### #...# #...# #...# .#### ....# .###."},
    {'h', "#.... #.... ####. #...# #...# #...# #...#"},
    {'i', "..#.. ..... .##.. ..#.. ..#.. ..#.. .###."},
    {'j', "...#. ..... ..##. ...#. ...#. ...#. ...#. #..#. .##.."},
    {'k', "#.... #.... #..#. #.#.. ##... #.#.. #..#."},
    {'l', ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###."},
    {'m', "..... ..... ##.#. #.#.# #.#.# #.#.# #.#.#"},
    {'n', "..... ..... ####. #...# #...# #...# #...#"},
    {'o', "..... ..... .###. #...# #...# #...# .###."},
    {'p', "..... ..... ####. #...# #...# #...# ####. #.... #...."},
    {'q', "..... ..... .#### #...# #...# #...# .#### ....# ....#"},
    {'r', "..... ..... #.##. ##..# #.... #.... #...."},
    {'s', "..... ..... .#### #.... .###. ....# ####."},
    {'t', ".#... .#... ####. .#... .#... .#..# ..##."},
    {'u', "..... ..... #...# #...# #...# #...# .####"},
    {'v', "..... ..... #...# #...# #...# .#.#. ..#.."},
    {'w', "..... ..... #...# #...# #.#.# #.#.# .#.#."},
    {'x', "..... ..... #...# .#.#. ..#.. .#.#. #...#"},
    {'y', "..... ..... #...# #...# #...# #...# .#### ....# .###."},
    {'z', "..... ..... ##### ...#. ..#.. .#... #####"},
    {'0', ".###. #...# #..## #.#.# ##..# #...# .###."},
    {'1', "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###."},
    {'2', ".###. #...# ....# ...#. ..#.. .#... #####"},
    {'3', "##### ...#. ..#.. ...#. ....# #...# .###."},
    {'4', "...#. ..##. .#.#. #..#. ##### ...#. ...#."},
    {'5', "##### #.... ####. ....# ....# #...# .###."},
    {'6', "..##. .#... #.... ####. #...# #...# .###."},
    {'7', "##### ....# ...#. ..#.. .#... .#... .#..."},
    {'8', ".###. #...# #...# .###. #...# #...# .###."},
    {'9', ".###. #...# #...# .#### ....# ...#. .##.."},
    {' ', ""},
};
// clang-format on

constexpr Glyph kMissing = {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F, 0, 0};

// Row r starts at character r * 6, five pixels plus the space. There is no bounds check here, so
// the picture must pass WellFormed: a short last row would be read past its end, and a tenth row
// would be written past the glyph.
constexpr Glyph Decode(std::string_view rows) {
    // Starts all zero, because bits are only ever added and left-out rows must stay clear.
    Glyph glyph{};
    for (size_t row = 0; row * (kGlyphWidth + 1) < rows.size(); ++row) {
        for (int32_t column = 0; column < kGlyphWidth; ++column) {
            if (rows[row * (kGlyphWidth + 1) + static_cast<size_t>(column)] == '#') {
                // Column 0 lands in bit 4 and column 4 in bit 0: ".###." becomes 0x0E and "#...#"
                // becomes 0x11.
                glyph[row] |= static_cast<uint8_t>(1 << (kGlyphWidth - 1 - column));
            }
        }
    }
    return glyph;
}

constexpr bool WellFormed(std::string_view rows) {
    // n rows take 6n - 1 characters, so adding 1 makes the division exact: 41 characters give 42 /
    // 6 = 7 rows.
    const size_t count = (rows.size() + 1) / (kGlyphWidth + 1);
    // A length of 40 gives 6 rows, which would need 35 characters, and is refused. Empty is let
    // through first, since 0 * 6 - 1 would wrap around in size_t. Only the length is checked, not
    // which characters the rows hold.
    if (!rows.empty() && rows.size() != count * (kGlyphWidth + 1) - 1) return false;
    return count <= static_cast<size_t>(kGlyphHeight);
}

constexpr bool AllWellFormed() {
    return std::ranges::all_of(kPictures, [](const GlyphPicture& p) { return WellFormed(p.rows); });
}
static_assert(AllWellFormed(), "every glyph has rows of five pixels, at most nine of them");

constexpr std::array<char, std::size(kPictures)> CharacterList() {
    std::array<char, std::size(kPictures)> characters{};
    for (size_t i = 0; i < characters.size(); ++i) characters[i] = kPictures[i].character;
    return characters;
}
// Has static storage, so the view that Characters returns stays valid for the whole run. There is
// no terminating NUL; use the view's size.
constexpr auto kCharacters = CharacterList();

}  // namespace

std::string_view Characters() { return {kCharacters.data(), kCharacters.size()}; }

// A linear search in which case matters and the first matching entry wins.
Glyph GlyphOf(char character) {
    for (const GlyphPicture& picture : kPictures) {
        if (picture.character == character) return Decode(picture.rows);
    }
    return kMissing;
}

int32_t TextWidth(std::string_view text) {
    // The last character needs no clear column after it: two characters are 2 * 6 - 1 = 11 wide.
    // Empty text is handled apart because the formula would give -1.
    return text.empty() ? 0 : static_cast<int32_t>(text.size()) * kAdvance - 1;
}

namespace {

// Undoes the shift made in Decode. x must lie in 0..4 and y in 0..8, as DrawGlyph's loops ensure.
bool Inked(const Glyph& glyph, int32_t x, int32_t y) {
    return ((glyph[static_cast<size_t>(y)] >> (kGlyphWidth - 1 - x)) & 1) != 0;
}

void DrawGlyph(Image& image, int32_t left, int32_t top, const Glyph& glyph, Color32 ink) {
    for (int32_t y = 0; y < kGlyphHeight; ++y) {
        for (int32_t x = 0; x < kGlyphWidth; ++x) {
            const int32_t column = left + x, row = top + y;
            const bool inside =
                column >= 0 && column < image.width && row >= 0 && row < image.height;
            // The bounds test is per pixel, so a glyph half outside still shows its inner part.
            // Clear pixels are skipped, which leaves the background as it was.
            if (inside && Inked(glyph, x, y)) image.At(column, row) = ink;
        }
    }
}

}  // namespace

void DrawText(Image& image, int32_t column, int32_t row, std::string_view text, Color32 ink) {
    for (size_t i = 0; i < text.size(); ++i) {
        // Each byte is set as a character of its own, so a multi-byte UTF-8 letter shows as
        // several hollow boxes.
        DrawGlyph(image, column + static_cast<int32_t>(i) * kAdvance, row, GlyphOf(text[i]), ink);
    }
}

}  // namespace pixcomp::tool::font

// A small bitmap font, kept as data, for the names the demo sheet writes under its tiles: 5 x 9
// pixel glyphs (capitals and digits 7 high, descenders below), readable at 1:1.
#pragma once

#include <pixcomp/abi.h>
#include <pixcomp/documents/Image.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace pixcomp::tool::font {

inline constexpr int32_t kGlyphWidth = 5;
inline constexpr int32_t kGlyphHeight = 9;
inline constexpr int32_t kAdvance = kGlyphWidth + 1;  // one clear column between glyphs

// A glyph's rows, top first; bit 4 of a row is its leftmost pixel.
using Glyph = std::array<uint8_t, kGlyphHeight>;

// Every character the font has a glyph for: letters, digits and the space.
std::string_view Characters();
// The glyph of `character`, or a hollow box for one the font lacks.
Glyph GlyphOf(char character);

// The width in pixels of `text` set in one line.
int32_t TextWidth(std::string_view text);
// Sets `text` in `ink` with its top-left corner at (column, row), top row first; pixels that fall
// outside `image` are left out.
void DrawText(documents::Image& image, int32_t column, int32_t row, std::string_view text,
              Color32 ink);

}  // namespace pixcomp::tool::font

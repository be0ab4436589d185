/*
 * Builds the demo's two source images, lays them out in a grid, merges them all at once and then
 * draws the labels. Tile positions are kept with y growing downward, as in the written image, and
 * are flipped only on the way into the merge. Labels are drawn on the merged result, so blending
 * never touches them.
 */
#include "DemoSheet.h"

#include <pixcomp/documents/BlendModeNames.h>
#include <pixcomp/documents/Merge.h>

#include <array>

#include "Font.h"

namespace pixcomp::tool::demo {

using namespace documents;

namespace {

constexpr int32_t kClearCorner = 10;
constexpr int32_t kBarCount = 8;

// The zero alphas are placeholders: LayerImage sets the alpha of each pixel by its row.
constexpr std::array<Color32, kBarCount> kBars = {{{255, 255, 255, 0},
                                                   {255, 220, 40, 0},
                                                   {40, 220, 255, 0},
                                                   {60, 200, 60, 0},
                                                   {230, 60, 230, 0},
                                                   {230, 40, 40, 0},
                                                   {40, 60, 230, 0},
                                                   {0, 0, 0, 0}}};

// Maps 0..63 onto 0..255, both ends exact: 0 gives 0, 32 gives 129 and 63 gives 255. A position
// outside the tile would not fit the byte.
uint8_t Ramp(int32_t position) { return static_cast<uint8_t>(position * 255 / (kTileSize - 1)); }

Image Tile() {
    Image image;
    image.width = kTileSize;
    image.height = kTileSize;
    image.pixels.resize(size_t{kTileSize} * kTileSize);
    return image;
}

// The tile's placement in the merge's coordinates, where y grows upward.
RectInt TileRect(BlendModes mode) {
    // The rectangle's y is its bottom edge measured from the sheet's bottom. On the 344-pixel-high
    // sheet, a tile at row 8 gets 344 - 8 - 64 = 272.
    const TileOrigin origin = TileOf(mode);
    return {origin.column, kSheetHeight - origin.row - kTileSize, kTileSize, kTileSize};
}

void DrawLabel(Image& sheet, BlendModes mode) {
    const TileOrigin tile = TileOf(mode);
    for (int32_t row = 0; row < kLabelHeight; ++row) {
        for (int32_t column = 0; column < kTileSize; ++column) {
            sheet.At(tile.column + column, tile.row + kTileSize + row) = kLabelPaper;
        }
    }
    // The paper is filled first, as it would otherwise cover the name.
    const TileOrigin label = LabelOf(mode);
    font::DrawText(sheet, label.column, label.row, kBlendModeNames[static_cast<size_t>(mode)],
                   kLabelInk);
}

}  // namespace

Image BackdropImage() {
    Image image = Tile();
    for (int32_t row = 0; row < kTileSize; ++row) {
        for (int32_t column = 0; column < kTileSize; ++column) {
            const uint8_t red = Ramp(column);
            const uint8_t green = Ramp(kTileSize - 1 - row);
            // Stays within a byte: red and green both 0 give 255, both 255 give 0.
            const auto blue = static_cast<uint8_t>(255 - (red + green) / 2);
            const bool clear = row < kClearCorner && column < kClearCorner;
            image.At(column, row) = clear ? Color32{} : Color32{red, green, blue, 255};
        }
    }
    return image;
}

Image LayerImage() {
    Image image = Tile();
    for (int32_t row = 0; row < kTileSize; ++row) {
        for (int32_t column = 0; column < kTileSize; ++column) {
            // Each bar is 64 / 8 = 8 columns wide: columns 0 to 7 take bar 0, columns 56 to 63 bar
            // 7. Multiplying before dividing keeps the index from collapsing to 0.
            Color32 pixel = kBars[static_cast<size_t>(column * kBarCount / kTileSize)];
            // Falls from 255 in row 0 to 66 in row 63; a taller tile could take this below 0 and
            // wrap the byte.
            pixel.a = static_cast<uint8_t>(255 - row * 3);
            image.At(column, row) = pixel;
        }
    }
    return image;
}

TileOrigin TileOf(BlendModes mode) {
    // The row pitch includes the label strip, the column pitch does not: 84 pixels against 72.
    // Mode 7 gives column 8 + 2 * 72 = 152 and row 8 + 1 * 84 = 92.
    return {kGap + (mode % kColumns) * (kTileSize + kGap),
            kGap + (mode / kColumns) * (kTileSize + kLabelHeight + kGap)};
}

TileOrigin LabelOf(BlendModes mode) {
    const TileOrigin tile = TileOf(mode);
    const int32_t width = font::TextWidth(kBlendModeNames[static_cast<size_t>(mode)]);
    // The + 1 puts an odd spare pixel above the name: 5 spare rows split into 3 above and 2 below.
    return {tile.column + (kTileSize - width) / 2,
            tile.row + kTileSize + (kLabelHeight - font::kGlyphHeight + 1) / 2};
}

Image ContactSheet(const PixcompLibrary& library, const std::string& subject) {
    const Image backdrop = BackdropImage();
    const Image layer = LayerImage();
    std::vector<Layer> layers;
    for (BlendModes mode = 0; mode < BlendModes_Count; ++mode) {
        const RectInt rect = TileRect(mode);
        // Backdrop before layer, since the merge takes layers bottom first. The entries point at
        // the two local images, which must therefore outlive the MergeLayers call.
        layers.push_back({"backdrop", &backdrop, rect.x, rect.y, BlendModes_Normal});
        layers.push_back({"layer", &layer, rect.x, rect.y, mode});
    }
    const RectInt sheet{0, 0, kSheetWidth, kSheetHeight};
    Image image = MergeLayers(library, layers, {sheet}, subject).image;
    for (BlendModes mode = 0; mode < BlendModes_Count; ++mode) DrawLabel(image, mode);
    return image;
}

}  // namespace pixcomp::tool::demo

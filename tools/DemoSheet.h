// The demo's contact sheet: one backdrop and one layer, both made in memory, merged under each
// of the 19 blend modes into its own tile, all in one call of MergeTextures.
#pragma once

#include <string>

#include "Image.h"
#include "PixcompLibrary.h"

namespace pixcomp::tool::demo {

inline constexpr int32_t kTileSize = 64;
inline constexpr int32_t kGap = 8;  // also the margin around the sheet
inline constexpr int32_t kColumns = 5;
inline constexpr int32_t kRows = (BlendModes_Count + kColumns - 1) / kColumns;
inline constexpr int32_t kSheetWidth = kGap + kColumns * (kTileSize + kGap);
inline constexpr int32_t kSheetHeight = kGap + kRows * (kTileSize + kGap);

// The backdrop: an opaque colour ramp with a clear corner, where every mode but Normal returns
// the layer pixel unchanged. The layer: eight colour bars whose alpha falls from top to bottom.
Image BackdropImage();
Image LayerImage();

// Top-left pixel of the tile of `mode` in the written sheet: tiles run in BlendModes order, left
// to right, then top to bottom.
struct TileOrigin {
    int32_t column;  // in pixels
    int32_t row;
};
TileOrigin TileOf(BlendModes mode);

// The sheet, top row first; throws ToolError naming `subject` when the library fails.
Image ContactSheet(const PixcompLibrary& library, const std::string& subject);

}  // namespace pixcomp::tool::demo

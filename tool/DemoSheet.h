// The demo's contact sheet: one backdrop and one layer, both made in memory, merged under each
// of the 19 blend modes into its own tile, all in one call of MergeTextures.
#pragma once

#include <pixcomp/documents/Image.h>

#include <string>

#include "PixcompLibrary.h"

namespace pixcomp::tool::demo {

inline constexpr int32_t kTileSize = 64;
inline constexpr int32_t kLabelHeight = 12;  // the strip under each tile that names its mode
inline constexpr int32_t kGap = 8;           // also the margin around the sheet
inline constexpr int32_t kColumns = 5;
inline constexpr int32_t kRows = (BlendModes_Count + kColumns - 1) / kColumns;
inline constexpr int32_t kSheetWidth = kGap + kColumns * (kTileSize + kGap);
inline constexpr int32_t kSheetHeight = kGap + kRows * (kTileSize + kLabelHeight + kGap);

// The label strip: opaque, so that its name reads the same on any viewer's background.
inline constexpr Color32 kLabelPaper{240, 240, 240, 255};
inline constexpr Color32 kLabelInk{16, 16, 16, 255};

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
// Top-left pixel of the mode's name, set centred in the strip right under its tile.
TileOrigin LabelOf(BlendModes mode);

// The sheet, top row first, each tile with its mode's name under it; throws ToolError naming
// `subject` when the library fails.
Image ContactSheet(const PixcompLibrary& library, const std::string& subject);

}  // namespace pixcomp::tool::demo

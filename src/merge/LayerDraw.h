// Drawing one layer of the merge onto the canvas.
#pragma once

#include <cstdint>

#include "collections/NativeArray.h"
#include "pixcomp/abi.h"

namespace pixcomp::merge {

// Composites the layer's pixels at `layer` (rows stored from the top, rect.width by rect.height,
// both positive) onto the canvas covering canvasRect, each through the blend of `mode`.
void DrawLayer(NativeArray<Color32>& canvas, const RectInt& canvasRect, const Color32* layer,
               const RectInt& rect, BlendModes mode);

}  // namespace pixcomp::merge

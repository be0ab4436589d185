// The merge's layer drawing as it is defined: every layer row and column with its tests made per
// pixel. Every object is built with it: the plain objects draw every layer with it, the fast ones
// every layer or row their proofs leave.
#pragma once

#include <cstdint>

#include "blend/BlendRules.h"
#include "collections/NativeArray.h"
#include "merge/LayerClip.h"
#include "pixcomp/abi.h"

namespace pixcomp::merge {

using PixelKernel = blend::BlendKernel<blend::Scalar>;

// The layer's row y: layers store their rows from the top, the canvas from the bottom.
inline const Color32* LayerRow(const Color32* layer, const RectInt& rect, int32_t y) {
    return layer + static_cast<int64_t>(rect.height - 1 - y) * rect.width;
}

// One layer row exactly as the merge defines it, pixel by pixel over the columns `columns`: the
// column test, the canvas index test, the unchecked layer read, then the canvas read and write
// with their element checks around the blend.
void DrawRowChecked(NativeArray<Color32>& canvas, const RectInt& canvasRect,
                    const Color32* layerRow, int32_t dx, int32_t row, Span columns,
                    PixelKernel blendPixel);

// The definition of DrawLayer: every layer row and column with the tests made per pixel.
void DrawLayerPlain(NativeArray<Color32>& canvas, const RectInt& canvasRect, const Color32* layer,
                    const RectInt& rect, BlendModes mode);

}  // namespace pixcomp::merge

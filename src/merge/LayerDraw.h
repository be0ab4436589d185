// Drawing the layers of the merge onto the canvas.
#pragma once

#include <cstdint>

#include "collections/NativeArray.h"
#include "pixcomp/abi.h"

namespace pixcomp::merge {

// Chooses the lane family the merge blends with, from what the processor runs: once, at set-up.
void SetUpLanes();

// Composites the layer's pixels at `layer` (rows stored from the top, rect.width by rect.height,
// both positive) onto the canvas covering canvasRect, each through the blend of `mode`.
void DrawLayer(NativeArray<Color32>& canvas, const RectInt& canvasRect, const Color32* layer,
               const RectInt& rect, BlendModes mode);

// Draws the layers from `first` on for which the merge's reads and drawing provably need no host
// call and cannot fail, as the merge would draw them, and returns the index of the first layer it
// leaves: the stack's end, or a layer the caller then reads and draws itself, in the merge's own
// order. Returns `first` where the merge is built without its fast path.
int32_t DrawProvenLayers(NativeArray<Color32>& canvas, const RectInt& canvasRect,
                         const NativeArray<intptr_t>& textures,
                         const NativeArray<RectInt>& textureSizes,
                         const NativeArray<BlendModes>& blendModes, int32_t first);

}  // namespace pixcomp::merge

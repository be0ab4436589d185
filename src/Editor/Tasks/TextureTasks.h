// The whole-image and rectangle routines around the merge. Each is also an entry of its own.
#pragma once

#include <cstdint>

#include "collections/NativeArray.h"
#include "pixcomp/abi.h"

namespace pixcomp {

struct TextureTasks {
    // The smallest rectangle covering every rectangle of rects: the first, grown by each other in
    // turn. combinedRect is written at every step, so a failure at element i leaves the cover of
    // the elements before it.
    static void GetCombinedRect(NativeArray<RectInt>& rects, RectInt& combinedRect);

    // Grows baseRect edge by edge until it also covers rectToFitIn; an equal edge is not moved.
    static void FitRectInsideRect(RectInt& baseRect, RectInt& rectToFitIn);

    // Reverses the order of the image's rows in place, through a temporary array of the host's.
    static void FlipTextureY(Color32* texturePtr, int32_t length, int2& size);

    // Scales every pixel's alpha by opacity, leaving r, g and b alone.
    static void AddOpacity(NativeArray<Color32>& texture, float opacity);

    // Flattens the layers onto a cleared canvas that covers every rectangle of textureSizes, the
    // first layer at the bottom, and hands canvas and rectangle to the caller in output. output
    // is written only when the whole merge succeeds.
    static void MergeTextures(NativeArray<intptr_t>& textures, NativeArray<RectInt>& textureSizes,
                              NativeArray<BlendModes>& blendModes, MergeOutput& output);
};

}  // namespace pixcomp

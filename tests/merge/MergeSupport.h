// Calling the merge as an editor does: host-owned views over the layer addresses, rectangles and
// modes, a MergeOutput to receive the canvas, and disposal of the canvas afterwards.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/PixcompTest.h"

namespace pixcomp::test {

struct MergeInputs {
    std::vector<std::vector<Color32>> layers;  // pixels of each layer, top row first
    std::vector<intptr_t> textures;            // defaults to the layers' addresses
    std::vector<RectInt> textureSizes;
    std::vector<BlendModes> blendModes;

    // Points textures at the layers' pixels (one address per layer).
    void AddressLayers() {
        textures.clear();
        for (auto& layer : layers) textures.push_back(reinterpret_cast<intptr_t>(layer.data()));
    }
};

struct MergeResult {
    std::optional<host::Failure> failure;
    MergeOutput output;  // as the routine left it (prefilled with 0xEE bytes)
    RectInt combinedRect{};
    std::vector<Color32> canvas;  // copied out before the canvas is disposed
};

inline bool IsUntouched(const MergeOutput& output) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&output);
    for (size_t i = 0; i < sizeof output; ++i) {
        if (bytes[i] != 0xEE) return false;
    }
    return true;
}

// Views are the host's own (label 1, fresh handles); `prepare` may adjust them before the call.
template <class Prepare>
MergeResult RunMerge(PixcompMergeTexturesFn merge, MergeInputs& inputs, Prepare prepare) {
    host::Host& host = host::Host::Instance();
    NativeArray textures = host.View(inputs.textures.data(), int32_t(inputs.textures.size()));
    NativeArray sizes = host.View(inputs.textureSizes.data(), int32_t(inputs.textureSizes.size()));
    NativeArray modes = host.View(inputs.blendModes.data(), int32_t(inputs.blendModes.size()));
    prepare(textures, sizes, modes);
    MergeResult result;
    std::memset(&result.output, 0xEE, sizeof result.output);
    try {
        merge(&textures, &sizes, &modes, &result.output);
    } catch (const host::Failure& failure) {
        result.failure = failure;
        return result;
    }
    result.combinedRect = result.output.combinedRect;
    const NativeArray& canvas = result.output.mergedTexture;
    const auto* pixels = static_cast<const Color32*>(canvas.buffer);
    if (pixels != nullptr) result.canvas.assign(pixels, pixels + canvas.length);
    NativeArray owned = canvas;
    host.Dispose(owned);
    return result;
}

inline MergeResult RunMerge(PixcompMergeTexturesFn merge, MergeInputs& inputs) {
    return RunMerge(merge, inputs, [](NativeArray&, NativeArray&, NativeArray&) {});
}

}  // namespace pixcomp::test

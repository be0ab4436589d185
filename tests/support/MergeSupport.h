// Calling the merge as an editor does: host-owned views over the layer addresses, rectangles and
// modes, a MergeOutput to receive the canvas, and disposal of the canvas afterwards; and the
// random stacks the suites that compare merges draw.
#pragma once

#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "support/PixcompTest.h"
#include "support/PixelKinds.h"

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

// Views are the host's own (label 1, fresh handles); `prepare` may adjust them before the call,
// and `call` runs the merge as `call(merge)` (within a state or a recording of its own).
template <class Prepare, class Call>
MergeResult RunMerge(PixcompMergeTexturesFn merge, MergeInputs& inputs, Prepare prepare,
                     Call call) {
    host::Host& host = host::Host::Instance();
    NativeArray textures = host.View(inputs.textures.data(), int32_t(inputs.textures.size()));
    NativeArray sizes = host.View(inputs.textureSizes.data(), int32_t(inputs.textureSizes.size()));
    NativeArray modes = host.View(inputs.blendModes.data(), int32_t(inputs.blendModes.size()));
    prepare(textures, sizes, modes);
    MergeResult result;
    std::memset(&result.output, 0xEE, sizeof result.output);
    try {
        call([&] { merge(&textures, &sizes, &modes, &result.output); });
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

template <class Prepare>
MergeResult RunMerge(PixcompMergeTexturesFn merge, MergeInputs& inputs, Prepare prepare) {
    return RunMerge(merge, inputs, prepare, [](const auto& run) { run(); });
}

inline MergeResult RunMerge(PixcompMergeTexturesFn merge, MergeInputs& inputs) {
    return RunMerge(merge, inputs, [](NativeArray&, NativeArray&, NativeArray&) {});
}

inline std::vector<Color32> ToPixels(const std::vector<uint32_t>& words) {
    std::vector<Color32> pixels;
    pixels.reserve(words.size());
    for (uint32_t word : words) pixels.push_back(FromWord(word));
    return pixels;
}

// What a random stack is drawn from: its rectangles' positions and sizes, its modes (out-of-range
// values too), and its layer pixels' kinds in runs of `runLength` pixels on average.
struct StackShape {
    std::uniform_int_distribution<int> position, width, height, mode;
    std::span<const PixelKind> kinds;
    uint32_t runLength = 1;
};

// A layer of pixels and a mode for the next rectangle of `inputs` (none where it is empty).
inline void AddRandomLayer(MergeInputs& inputs, std::mt19937& random, StackShape& shape) {
    const RectInt rect = inputs.textureSizes[inputs.layers.size()];
    const size_t count = rect.width > 0 && rect.height > 0 ? size_t(rect.width) * rect.height : 0;
    inputs.layers.push_back(ToPixels(RandomPixels(random, count, shape.kinds, shape.runLength)));
    inputs.blendModes.push_back(shape.mode(random));
}

// A random stack: 0 to 8 layers, up to two rectangles more than layers (and at least one), and
// textures pointing at the layers.
inline MergeInputs RandomStack(std::mt19937& random, StackShape shape) {
    std::uniform_int_distribution<int> layerCount(0, 8), extra(0, 2);
    MergeInputs inputs;
    const int layers = layerCount(random);
    const int rects = layers + extra(random) + (layers == 0 ? 1 : 0);
    for (int i = 0; i < rects; ++i) {
        inputs.textureSizes.push_back({shape.position(random), shape.position(random),
                                       shape.width(random), shape.height(random)});
    }
    for (int i = 0; i < layers; ++i) AddRandomLayer(inputs, random, shape);
    inputs.AddressLayers();
    return inputs;
}

}  // namespace pixcomp::test

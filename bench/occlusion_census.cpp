// How much of a sprite stack a later Normal layer hides: for 4, 16 and 64 layers of 512 x 512, the
// share of layer-pixels lying under an opaque pixel (alpha 255) of a later layer, counted per
// pixel, per canvas group of 8 pixels and per canvas strip of 32 (aligned to the canvas row). A
// group counts for layer i when one later layer is opaque over the whole group ("one layer"), or,
// looser, when each of its pixels is opaque in some later layer ("any layers"). These bound what
// skipping covered canvas work can save. Also prints the stacks' alpha shares and fails when they
// leave the generator's intended region (30% opaque, 3% rim).
#include <cstdio>
#include <vector>

#include "Stacks.h"

namespace pixcomp::bench {
namespace {

constexpr int kSize = 512;
constexpr int kCounts[] = {4, 16, 64};
constexpr int kWidths[] = {8, 32};  // the group widths counted

struct Census {
    double perPixel = 0;
    double oneLayer[2] = {}, anyLayers[2] = {};  // by kWidths
};

// Whether every pixel of the group of `width` at `start` is set.
bool Whole(const std::vector<uint8_t>& mask, size_t start, int width) {
    for (int p = 0; p < width; ++p) {
        if (!mask[start + p]) return false;
    }
    return true;
}

// Walks the stack from the top down, keeping what the layers above cover: per pixel, and per
// group as covered by one layer alone.
Census Count(const Stack& stack) {
    const size_t pixels = size_t(kSize) * kSize;
    std::vector<uint8_t> covered(pixels, 0), opaque(pixels);
    std::vector<uint8_t> groups[2] = {std::vector<uint8_t>(pixels / 8, 0),
                                      std::vector<uint8_t>(pixels / 32, 0)};
    int64_t perPixel = 0, oneLayer[2] = {}, anyLayers[2] = {};
    for (size_t i = stack.layers.size(); i-- > 0;) {
        for (size_t p = 0; p < pixels; ++p) perPixel += covered[p];
        for (int w = 0; w < 2; ++w) {
            for (size_t g = 0; g < groups[w].size(); ++g) {
                oneLayer[w] += groups[w][g] ? kWidths[w] : 0;
                anyLayers[w] += Whole(covered, g * kWidths[w], kWidths[w]) ? kWidths[w] : 0;
            }
        }
        const std::vector<Color32>& layer = stack.layers[i].pixels;
        for (size_t p = 0; p < pixels; ++p) {
            opaque[p] = layer[p].a == 255;
            covered[p] |= opaque[p];
        }
        for (int w = 0; w < 2; ++w) {
            for (size_t g = 0; g < groups[w].size(); ++g) {
                groups[w][g] |= Whole(opaque, g * kWidths[w], kWidths[w]);
            }
        }
    }
    const double total = double(stack.layerPixels);
    Census census{perPixel / total};
    for (int w = 0; w < 2; ++w) {
        census.oneLayer[w] = oneLayer[w] / total;
        census.anyLayers[w] = anyLayers[w] / total;
    }
    return census;
}

}  // namespace
}  // namespace pixcomp::bench

int main() {
    using namespace pixcomp::bench;
    bool inShape = true;
    std::printf(
        "Occlusion of sprite stacks of %d x %d: %% of layer-pixels under an opaque pixel "
        "of a later layer\n",
        kSize, kSize);
    std::printf("%6s %7s %5s %7s %9s %9s %9s %9s %9s\n", "layers", "opaque", "rim", "clear",
                "per-pixel", "8:one", "8:any", "32:one", "32:any");
    for (int count : kCounts) {
        const Stack stack = MakeStack(StackKind::Sprites, count, kSize, 1234);
        const AlphaShares shares = SharesOf(stack);
        inShape = inShape && shares.opaque > 0.28 && shares.opaque < 0.33 && shares.rim > 0.02 &&
                  shares.rim < 0.04;
        const Census census = Count(stack);
        std::printf("%6d %6.1f%% %4.1f%% %6.1f%% %8.1f%% %8.1f%% %8.1f%% %8.1f%% %8.1f%%\n", count,
                    100 * shares.opaque, 100 * shares.rim, 100 * shares.clear,
                    100 * census.perPixel, 100 * census.oneLayer[0], 100 * census.anyLayers[0],
                    100 * census.oneLayer[1], 100 * census.anyLayers[1]);
    }
    if (!inShape) {
        std::printf("the sprite stacks left their intended shape (opaque 28-33%%, rim 2-4%%)\n");
        return 1;
    }
    return 0;
}

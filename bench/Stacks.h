// Deterministic layer stacks for the merge benchmarks: pixel-art stacks (opaque sprites on fully
// clear backgrounds with a few percent of semi-transparent edge pixels, what an editor really
// imports), random-alpha stacks (alphas spread over 0..255, the worst case) and sprite stacks
// (denser and harsher documents: 30% opaque in sprites off the 8-pixel grid, anti-aliased rims,
// clear words of several colours; see SpriteLayers.h).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "SpriteLayers.h"
#include "pixcomp/abi.h"

namespace pixcomp::bench {

enum class StackKind { PixelArt, RandomAlpha, Sprites };
constexpr StackKind kStackKinds[] = {StackKind::PixelArt, StackKind::RandomAlpha,
                                     StackKind::Sprites};

inline const char* KindName(StackKind kind) {
    switch (kind) {
        case StackKind::PixelArt:
            return "pixel-art";
        case StackKind::RandomAlpha:
            return "random-alpha";
        case StackKind::Sprites:
            break;
    }
    return "sprites";
}

struct Layer {
    std::vector<Color32> pixels;  // rows stored top row first, as the merge expects
    RectInt rect;
};

struct Stack {
    std::vector<Layer> layers;
    int64_t layerPixels = 0;
};

inline Color32 RandomPixel(std::mt19937& random) {
    const uint32_t word = random();
    return Color32{uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
}

// Circular sprites of opaque palette colours; the pixels on a sprite's rim are half transparent.
inline void DrawSprites(std::vector<Color32>& pixels, int size, std::mt19937& random) {
    std::uniform_int_distribution<int> position(0, size - 1), radius(size / 32 + 2, size / 8 + 3);
    const int sprites = 6;
    for (int s = 0; s < sprites; ++s) {
        const int cx = position(random), cy = position(random), r = radius(random);
        Color32 color = RandomPixel(random);
        color.a = 255;
        for (int y = cy - r; y <= cy + r; ++y) {
            for (int x = cx - r; x <= cx + r; ++x) {
                if (x < 0 || y < 0 || x >= size || y >= size) continue;
                const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (d2 > r * r) continue;
                Color32 pixel = color;
                if (d2 > (r - 1) * (r - 1)) pixel.a = 128;
                pixels[size_t(y) * size + x] = pixel;
            }
        }
    }
}

inline Stack MakeStack(StackKind kind, int count, int size, uint32_t seed) {
    std::mt19937 random(seed);
    Stack stack;
    for (int i = 0; i < count; ++i) {
        Layer layer;
        layer.rect = RectInt{0, 0, size, size};
        layer.pixels.assign(size_t(size) * size, Color32{0, 0, 0, 0});
        if (kind == StackKind::RandomAlpha) {
            for (Color32& pixel : layer.pixels) pixel = RandomPixel(random);
        } else if (kind == StackKind::PixelArt) {
            DrawSprites(layer.pixels, size, random);
        } else {
            DrawSpriteLayer(layer.pixels, size, random);
        }
        stack.layerPixels += int64_t(size) * size;
        stack.layers.push_back(std::move(layer));
    }
    return stack;
}

// The shares of a stack's layer-pixels by alpha: opaque (255), rim (1..254), clear (0).
struct AlphaShares {
    double opaque = 0, rim = 0, clear = 0;
};

inline AlphaShares SharesOf(const Stack& stack) {
    int64_t opaque = 0, clear = 0;
    for (const Layer& layer : stack.layers) {
        for (const Color32& pixel : layer.pixels) {
            opaque += pixel.a == 255;
            clear += pixel.a == 0;
        }
    }
    const double total = double(stack.layerPixels);
    return {opaque / total, (total - opaque - clear) / total, clear / total};
}

}  // namespace pixcomp::bench

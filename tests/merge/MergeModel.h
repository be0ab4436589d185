// An independent model of the layer merge, written from its definition: the canvas rectangle
// folded edge by edge, a cleared canvas of width x height pixels, layers bottom first, layer rows
// read from the last stored row up, every test in wrapping signed 32-bit arithmetic, and each
// pixel through the model blend of its layer's mode.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "blend/BlendModel.h"
#include "pixcomp/abi.h"

namespace pixcomp::test {

inline int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

struct ModelLayer {
    RectInt rect;
    BlendModes mode;
    std::vector<uint32_t> pixels;  // rect.width x rect.height words, top row first
};

// The cover of two rectangles: each edge of base moves out to the other's when it lies inside.
inline RectInt ModelFit(RectInt base, const RectInt& other) {
    auto lo = [](int32_t p, int32_t s) { return std::min(p, Wrap(int64_t(p) + s)); };
    auto hi = [](int32_t p, int32_t s) { return std::max(p, Wrap(int64_t(p) + s)); };
    if (lo(base.x, base.width) > lo(other.x, other.width)) {
        const int32_t keep = hi(base.x, base.width);
        base.x = lo(other.x, other.width);
        base.width = Wrap(int64_t(keep) - base.x);
    }
    if (lo(base.y, base.height) > lo(other.y, other.height)) {
        const int32_t keep = hi(base.y, base.height);
        base.y = lo(other.y, other.height);
        base.height = Wrap(int64_t(keep) - base.y);
    }
    if (hi(base.x, base.width) < hi(other.x, other.width)) {
        base.width = Wrap(int64_t(hi(other.x, other.width)) - base.x);
    }
    if (hi(base.y, base.height) < hi(other.y, other.height)) {
        base.height = Wrap(int64_t(hi(other.y, other.height)) - base.y);
    }
    return base;
}

struct ModelCanvas {
    RectInt rect;
    std::vector<uint32_t> pixels;
};

// `rects` may hold more rectangles than there are layers; each widens the canvas. The canvas
// size must come out non-negative (the model is for successful merges).
inline ModelCanvas ModelMerge(const std::vector<RectInt>& rects,
                              const std::vector<ModelLayer>& layers) {
    ModelCanvas canvas;
    canvas.rect = rects.at(0);
    for (size_t i = 1; i < rects.size(); ++i) canvas.rect = ModelFit(canvas.rect, rects[i]);
    const RectInt c = canvas.rect;
    const int32_t size = Wrap(int64_t(c.width) * c.height);
    canvas.pixels.assign(size_t(size), 0);
    for (const ModelLayer& layer : layers) {
        const RectInt l = layer.rect;
        if (l.height <= 0 || l.width <= 0) continue;
        const int32_t dx = Wrap(int64_t(l.x) - c.x), dy = Wrap(int64_t(l.y) - c.y);
        for (int32_t y = 0; y < l.height; ++y) {
            const int32_t row = Wrap(int64_t(dy) + y);
            if (row < 0 || row >= c.height) continue;
            for (int32_t x = 0; x < l.width; ++x) {
                const int32_t col = Wrap(int64_t(dx) + x);
                if (col < 0 || col >= c.width) continue;
                const int32_t k = Wrap(int64_t(Wrap(int64_t(c.width) * row)) + col);
                if (k < 0 || k > size) continue;
                const uint32_t in = layer.pixels[size_t(l.height - 1 - y) * l.width + x];
                uint32_t& pixel = canvas.pixels.at(size_t(k));
                pixel = model::ModelBlend(layer.mode, pixel, in);
            }
        }
    }
    return canvas;
}

}  // namespace pixcomp::test

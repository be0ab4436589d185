// Layers shaped like imported documents: about 30% opaque pixels in sprites of several kinds and
// sizes (rectangles, blobs, strokes) whose positions and widths fall off the 8-pixel grid, a thin
// anti-aliased rim with alphas spread over 1..254 around most of them, and fully clear pixels
// elsewhere, some all-zero and some keeping a colour at alpha 0 (a coloured background, paint
// that was erased). Each layer is placed independently of the others, so a later layer covers an
// earlier one about as often as its opaque share predicts.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "pixcomp/abi.h"

namespace pixcomp::bench {

// From the generator's own words only: the standard distributions differ between libraries.
inline int UniformInt(std::mt19937& random, int lo, int hi) {
    return lo + int(random() % uint32_t(hi - lo + 1));
}
inline float UniformReal(std::mt19937& random, float lo, float hi) {
    return lo + (hi - lo) * float(random() >> 8) * (1.0f / 16777216.0f);
}
// A coordinate or width off the 8-pixel grid: imported sprites have no reason to meet a lane
// boundary, so their edges should fall anywhere within a group, not on its edge by construction.
inline int OffGrid(std::mt19937& random, int lo, int hi) {
    const int value = UniformInt(random, lo, hi);
    return value % 8 == 0 ? value + 1 + UniformInt(random, 0, 6) : value;
}

// A shape as a signed distance in pixels from a pixel centre to its edge (negative inside).
struct SpriteShape {
    enum Kind { Rectangle, Blob, Stroke } kind = Rectangle;
    float left = 0, top = 0, right = 0, bottom = 0;  // bounds, edges included
    // Pixels over which the edge fades from opaque to clear: 0 for a crisp edge, 1 anti-aliased,
    // more for a soft brush.
    float softness = 1;
    // Rectangle: the bounds. Blob: centre, radius, two waves on the radius and a stretch.
    float cx = 0, cy = 0, radius = 0, wave2 = 0, phase2 = 0, wave3 = 0, phase3 = 0, stretch = 1;
    // Stroke: a polyline of half-width `half`.
    std::vector<float> points;
    float half = 0;

    float Distance(float x, float y) const {
        if (kind == Rectangle) {
            const float dx = std::max(left - x, x - right), dy = std::max(top - y, y - bottom);
            return dx > 0 && dy > 0 ? std::hypot(dx, dy) : std::max(dx, dy);
        }
        if (kind == Blob) {
            const float dx = x - cx, dy = (y - cy) * stretch;
            const float angle = std::atan2(dy, dx);
            const float edge = radius * (1 + wave2 * std::sin(2 * angle + phase2) +
                                         wave3 * std::sin(3 * angle + phase3));
            return std::hypot(dx, dy) - edge;
        }
        float nearest = 1e9f;
        for (size_t p = 0; p + 3 < points.size(); p += 2) {
            const float ax = points[p], ay = points[p + 1];
            const float bx = points[p + 2] - ax, by = points[p + 3] - ay;
            const float t =
                std::clamp(((x - ax) * bx + (y - ay) * by) / (bx * bx + by * by + 1e-6f), 0.f, 1.f);
            nearest = std::min(nearest, std::hypot(x - ax - t * bx, y - ay - t * by));
        }
        return nearest - half;
    }
};

inline SpriteShape RandomRectangle(std::mt19937& random, int size) {
    // A third are crisp (edges on pixel boundaries, no rim), the rest sit at fractional edges.
    const bool crisp = UniformInt(random, 0, 2) == 0;
    const float x = float(OffGrid(random, -40, size)), y = float(UniformInt(random, -40, size));
    const float w = float(OffGrid(random, 9, 150)), h = float(UniformInt(random, 6, 110));
    const float shift = crisp ? 0.f : UniformReal(random, 0.05f, 0.95f);
    const float spread = crisp ? 0.f : UniformReal(random, -0.9f, 0.9f);
    SpriteShape shape;
    shape.left = x + shift, shape.top = y + shift;
    shape.right = x + w + shift + spread, shape.bottom = y + h + shift - spread;
    shape.softness = crisp ? 0.f : UniformReal(random, 1.f, 2.8f);
    return shape;
}

inline SpriteShape RandomBlob(std::mt19937& random, int size) {
    SpriteShape shape;
    shape.kind = SpriteShape::Blob;
    shape.softness = UniformReal(random, 1.f, 2.8f);
    shape.cx = UniformReal(random, -20.f, float(size) + 20);
    shape.cy = UniformReal(random, -20.f, float(size) + 20);
    shape.radius = UniformReal(random, 8.f, 62.f);
    shape.wave2 = UniformReal(random, 0.f, 0.18f), shape.phase2 = UniformReal(random, 0.f, 6.3f);
    shape.wave3 = UniformReal(random, 0.f, 0.12f), shape.phase3 = UniformReal(random, 0.f, 6.3f);
    shape.stretch = UniformReal(random, 0.6f, 1.6f);
    const float reach = shape.radius * 1.3f / std::min(shape.stretch, 1.f) + shape.softness + 2;
    shape.left = shape.cx - reach, shape.right = shape.cx + reach;
    shape.top = shape.cy - reach, shape.bottom = shape.cy + reach;
    return shape;
}

inline SpriteShape RandomStroke(std::mt19937& random, int size) {
    SpriteShape shape;
    shape.kind = SpriteShape::Stroke;
    shape.left = shape.top = 1e9f, shape.right = shape.bottom = -1e9f;
    shape.softness = UniformReal(random, 1.f, 2.8f);
    shape.half = UniformReal(random, 1.2f, 7.f);
    float x = UniformReal(random, 0.f, float(size)), y = UniformReal(random, 0.f, float(size));
    float heading = UniformReal(random, 0.f, 6.3f);
    const int segments = UniformInt(random, 1, 4);
    for (int s = 0; s <= segments; ++s) {
        shape.points.push_back(x), shape.points.push_back(y);
        shape.left = std::min(shape.left, x), shape.right = std::max(shape.right, x);
        shape.top = std::min(shape.top, y), shape.bottom = std::max(shape.bottom, y);
        const float length = UniformReal(random, 20.f, 140.f);
        heading += UniformReal(random, -1.2f, 1.2f);
        x += length * std::cos(heading), y += length * std::sin(heading);
    }
    const float reach = shape.half + shape.softness + 2;
    shape.left -= reach, shape.top -= reach, shape.right += reach, shape.bottom += reach;
    return shape;
}

// Draws `shape` in `color` over the layer: full cover opaque, partial cover a rim pixel unless
// the pixel is already more opaque, so sprites drawn later never punch holes into earlier ones.
// Returns how many pixels became opaque.
inline int64_t DrawShape(std::vector<Color32>& pixels, int size, const SpriteShape& shape,
                         Color32 color) {
    const int margin = int(std::ceil(shape.softness)) + 1;
    const int x0 = std::max(0, int(std::floor(shape.left)) - margin);
    const int x1 = std::min(size - 1, int(std::ceil(shape.right)) + margin);
    const int y0 = std::max(0, int(std::floor(shape.top)) - margin);
    const int y1 = std::min(size - 1, int(std::ceil(shape.bottom)) + margin);
    int64_t opaqued = 0;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const float distance = shape.Distance(x + 0.5f, y + 0.5f);
            const float cover = shape.softness == 0
                                    ? float(distance < 0)
                                    : std::clamp(0.5f - distance / shape.softness, 0.f, 1.f);
            const int alpha = cover >= 1 ? 255 : std::clamp(int(cover * 255 + 0.5f), 0, 254);
            Color32& pixel = pixels[size_t(y) * size + x];
            if (alpha == 0 || alpha <= pixel.a) continue;
            opaqued += alpha == 255;
            pixel = Color32{color.r, color.g, color.b, uint8_t(alpha)};
        }
    }
    return opaqued;
}

// The clear pixels' words: all-zero, a colour at alpha 0 over the whole layer, and patches of
// erased paint whose colour stayed behind.
inline void DrawClearWords(std::vector<Color32>& pixels, int size, std::mt19937& random) {
    const int background = UniformInt(random, 0, 2);
    const Color32 word = background == 0 ? Color32{0, 0, 0, 0}
                         : background == 1
                             ? Color32{255, 255, 255, 0}
                             : Color32{uint8_t(random()), uint8_t(random()), uint8_t(random()), 0};
    std::fill(pixels.begin(), pixels.end(), word);
    for (int patch = UniformInt(random, 1, 4); patch > 0; --patch) {
        const SpriteShape shape = RandomBlob(random, size);
        const Color32 paint{uint8_t(random()), uint8_t(random()), uint8_t(random()), 0};
        for (int y = std::max(0, int(shape.top)); y <= std::min(size - 1, int(shape.bottom)); ++y) {
            for (int x = std::max(0, int(shape.left)); x <= std::min(size - 1, int(shape.right));
                 ++x) {
                if (shape.Distance(x + 0.5f, y + 0.5f) < 0) pixels[size_t(y) * size + x] = paint;
            }
        }
    }
}

// One layer: sprites from a small palette until 30% of the layer is opaque; by count about 40%
// rectangles, 35% blobs and 25% strokes.
inline void DrawSpriteLayer(std::vector<Color32>& pixels, int size, std::mt19937& random) {
    DrawClearWords(pixels, size, random);
    std::vector<Color32> palette;
    for (int c = 0; c < 12; ++c) {
        palette.push_back(Color32{uint8_t(random()), uint8_t(random()), uint8_t(random()), 255});
    }
    const int64_t target = int64_t(size) * size * 3 / 10;
    int64_t opaque = 0;
    while (opaque < target) {
        const int pick = UniformInt(random, 0, 19);
        const SpriteShape shape = pick < 8    ? RandomRectangle(random, size)
                                  : pick < 15 ? RandomBlob(random, size)
                                              : RandomStroke(random, size);
        opaque += DrawShape(pixels, size, shape, palette[UniformInt(random, 0, 11)]);
    }
}

}  // namespace pixcomp::bench

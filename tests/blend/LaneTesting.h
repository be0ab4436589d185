// What the suites that compile the lane kernels share: eight-lane loads and stores, and the
// weighted pixel words and the scale of the random runs of support/Sampling.h.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstdint>

#include "blend/Lanes.h"
#include "support/Sampling.h"

namespace pixcomp {

using test::kRandomScale;

using Words = std::array<uint32_t, 8>;
using Floats = std::array<float, 8>;

inline blend::I8 Load(const Words& words) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words.data()))};
}
inline Words Store(blend::I8 lanes) {
    Words words;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words.data()), lanes.v);
    return words;
}
inline blend::F8 Load(const Floats& floats) { return {_mm256_loadu_ps(floats.data())}; }
inline Floats Store(blend::F8 lanes) {
    Floats floats;
    _mm256_storeu_ps(floats.data(), lanes.v);
    return floats;
}

// Eight canvas pixels and eight layer pixels, drawn lane by lane, canvas first.
struct PixelGroup {
    Words prev, in;
};
inline PixelGroup RandomGroup(test::PixelWords& source) {
    PixelGroup group;
    for (int lane = 0; lane < 8; ++lane) {
        group.prev[lane] = source.CanvasPixel();
        group.in[lane] = source.Pixel();
    }
    return group;
}

}  // namespace pixcomp

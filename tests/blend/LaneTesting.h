// What the suites that compile the lane kernels share: the scale of their random runs, eight-lane
// loads and stores, and seeded pixel words weighted towards the cases that decide results.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstdint>
#include <random>

#include "blend/Lanes.h"

namespace pixcomp {

// Random runs are shortened under sanitizers, where every call is many times slower.
#ifdef PIXCOMP_TEST_SANITIZED
inline constexpr int kRandomScale = 4;
#else
inline constexpr int kRandomScale = 1;
#endif

using Words = std::array<uint32_t, 8>;
using Floats = std::array<float, 8>;

inline lanes::I8 Load(const Words& words) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words.data()))};
}
inline Words Store(lanes::I8 lanes) {
    Words words;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words.data()), lanes.v);
    return words;
}
inline lanes::F8 Load(const Floats& floats) { return {_mm256_loadu_ps(floats.data())}; }
inline Floats Store(lanes::F8 lanes) {
    Floats floats;
    _mm256_storeu_ps(floats.data(), lanes.v);
    return floats;
}

// Canvas and layer words with clear canvas pixels, grey and tied channels and edge bytes.
class WordSource {
  public:
    explicit WordSource(uint64_t seed) : random_(seed) {}

    uint32_t Byte() {
        static constexpr uint32_t kEdges[] = {0, 1, 63, 64, 127, 128, 254, 255};
        const uint32_t pick = static_cast<uint32_t>(random_());
        return pick % 4 == 0 ? kEdges[(pick >> 8) % 8] : (pick >> 16) & 255;
    }

    uint32_t Pixel() {
        const uint32_t pick = static_cast<uint32_t>(random_());
        const uint32_t r = Byte();
        const uint32_t g = pick % 5 == 0 ? r : Byte();
        const uint32_t b = (pick >> 4) % 5 == 0 ? g : Byte();
        return r | g << 8 | b << 16 | Byte() << 24;
    }

    uint32_t CanvasPixel() { return random_() % 16 == 0 ? 0 : Pixel(); }

  private:
    std::mt19937_64 random_;
};

}  // namespace pixcomp

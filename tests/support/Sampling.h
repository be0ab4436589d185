// What the randomised suites share, black-box and white-box alike: the scale of their random runs,
// one seeded source of pixel words weighted towards the cases that decide results, and bit-exact
// float comparison. It includes nothing of the library or the host, so that suites compiled from
// the library's headers can use it too.
#pragma once

#include <bit>
#include <cstdint>
#include <random>

namespace pixcomp::test {

// Random runs are shortened under sanitizers, where every call is many times slower.
#ifdef PIXCOMP_TEST_SANITIZED
inline constexpr int kRandomScale = 4;
#else
inline constexpr int kRandomScale = 1;
#endif

// Pixel words (r in bits 0-7, g 8-15, b 16-23, a 24-31) that reach the corners of the rules far
// more often than uniform ones would: 0 and 255, both sides of the soft-light and hard-light
// switches, channels equal to each other (greys and ties in the non-separable modes: green may copy
// red, and blue green or red), alpha 0 and 255, and clear canvas pixels.
class PixelWords {
  public:
    explicit PixelWords(uint64_t seed) : random_(seed) {}

    uint32_t Next() { return static_cast<uint32_t>(random_()); }

    uint32_t Byte() {
        static constexpr uint32_t kEdges[] = {0, 1, 63, 64, 127, 128, 254, 255};
        const uint32_t pick = Next();
        return pick % 4 == 0 ? kEdges[(pick >> 8) % 8] : (pick >> 16) & 255;
    }

    uint32_t Pixel() {
        const uint32_t pick = Next();
        const uint32_t r = Byte();
        const uint32_t g = pick % 5 == 0 ? r : Byte();
        const uint32_t b = (pick >> 4) % 5 == 0 ? g : (pick >> 8) % 7 == 0 ? r : Byte();
        const uint32_t a = Byte();
        return r | g << 8 | b << 16 | a << 24;
    }

    // A canvas pixel: one in sixteen is clear.
    uint32_t CanvasPixel() { return Next() % 16 == 0 ? 0 : Pixel(); }

  private:
    std::mt19937_64 random_;
};

inline uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }

// Bit for bit. A NaN made from numbers is always the processor's default NaN, but where two NaNs
// meet, which one an operation passes on depends on the operand order the compiler chose; so
// when the inputs held a NaN, any NaN result matches any other.
inline bool SameFloat(float actual, float expected, bool nanInputs) {
    return Bits(actual) == Bits(expected) ||
           (nanInputs && actual != actual && expected != expected);
}

}  // namespace pixcomp::test

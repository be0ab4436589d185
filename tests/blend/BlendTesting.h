// What the blend suites share: the nineteen blend entries by BlendModes value, seeded sources of
// pixels weighted towards the cases that decide results, and the scale of the random runs.
#pragma once

#include <bit>
#include <cstdint>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>

#include "support/PixcompTest.h"

namespace pixcomp::test {

// Random runs are shortened under sanitizers, where every entry call is many times slower.
#ifdef PIXCOMP_TEST_SANITIZED
inline constexpr int kRandomScale = 4;
#else
inline constexpr int kRandomScale = 1;
#endif

struct BlendMode {
    int32_t value;  // the BlendModes value
    const char* name;
    const char* id;
};

// The nineteen modes in BlendModes order, each with the entry of its blend function.
inline const BlendMode kBlendModes[] = {
    {0, "Normal", PIXCOMP_ID_PixelBlends_Normal},
    {1, "Multiply", PIXCOMP_ID_PixelBlends_Multiply},
    {2, "Screen", PIXCOMP_ID_PixelBlends_Screen},
    {3, "Overlay", PIXCOMP_ID_PixelBlends_Overlay},
    {4, "Darken", PIXCOMP_ID_PixelBlends_Darken},
    {5, "Lighten", PIXCOMP_ID_PixelBlends_Lighten},
    {6, "ColorDodge", PIXCOMP_ID_PixelBlends_ColorDodge},
    {7, "ColorBurn", PIXCOMP_ID_PixelBlends_ColorBurn},
    {8, "HardLight", PIXCOMP_ID_PixelBlends_HardLight},
    {9, "SoftLight", PIXCOMP_ID_PixelBlends_SoftLight},
    {10, "Difference", PIXCOMP_ID_PixelBlends_Difference},
    {11, "Exclusion", PIXCOMP_ID_PixelBlends_Exclusion},
    {12, "Hue", PIXCOMP_ID_PixelBlends_Hue},
    {13, "Saturation", PIXCOMP_ID_PixelBlends_Saturation},
    {14, "ColorBlend", PIXCOMP_ID_PixelBlends_ColorBlend},
    {15, "Luminosity", PIXCOMP_ID_PixelBlends_Luminosity},
    {16, "Addition", PIXCOMP_ID_PixelBlends_Addition},
    {17, "Subtract", PIXCOMP_ID_PixelBlends_Subtract},
    {18, "Divide", PIXCOMP_ID_PixelBlends_Divide},
};

inline void PrintTo(const BlendMode& mode, std::ostream* out) { *out << mode.name; }

inline const BlendMode& ModeNamed(const std::string& name) {
    for (const BlendMode& mode : kBlendModes) {
        if (name == mode.name) return mode;
    }
    throw std::invalid_argument("no blend mode " + name);
}

inline PixcompBlendFn BlendEntry(const BlendMode& mode) { return Entry<PixcompBlendFn>(mode.id); }

// Calls a blend entry on three distinct pixels and returns outColor.
inline Color32 BlendThrough(PixcompBlendFn blend, Color32 prevOutColor, Color32 inColor,
                            Color32 outColor = {0, 0, 0, 0}) {
    blend(&prevOutColor, &inColor, &outColor);
    return outColor;
}

// Bytes and pixels that reach the corners of the rules far more often than uniform ones would:
// 0 and 255, both sides of the soft-light and hard-light switches, channels equal to each other
// (greys and ties in the non-separable modes), alpha 0 and 255, and clear canvas pixels.
class PixelSource {
  public:
    explicit PixelSource(uint64_t seed) : random_(seed) {}

    uint32_t Next() { return static_cast<uint32_t>(random_()); }

    uint8_t Byte() {
        static constexpr uint8_t kEdges[] = {0, 1, 63, 64, 127, 128, 254, 255};
        const uint32_t pick = Next();
        if (pick % 4 == 0) return kEdges[(pick >> 8) % 8];
        return static_cast<uint8_t>(pick >> 16);
    }

    Color32 Pixel() {
        const uint32_t pick = Next();
        Color32 pixel;
        pixel.r = Byte();
        pixel.g = pick % 5 == 0 ? pixel.r : Byte();
        pixel.b = (pick >> 4) % 5 == 0 ? pixel.g : (pick >> 8) % 7 == 0 ? pixel.r : Byte();
        pixel.a = Byte();
        return pixel;
    }

    // A canvas pixel: one in sixteen is clear.
    Color32 CanvasPixel() { return Next() % 16 == 0 ? Color32{0, 0, 0, 0} : Pixel(); }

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

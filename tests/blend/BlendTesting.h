// What the blend suites share: the nineteen blend entries by BlendModes value, and the weighted
// pixel source as Color32 pixels (the source, the scale of the random runs and the float
// comparison are support/Sampling.h's).
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

#include "support/PixcompTest.h"
#include "support/Sampling.h"

namespace pixcomp::test {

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

// The weighted pixel words of PixelWords, as the pixels the entries take.
class PixelSource {
  public:
    explicit PixelSource(uint64_t seed) : words_(seed) {}

    uint32_t Next() { return words_.Next(); }
    uint8_t Byte() { return static_cast<uint8_t>(words_.Byte()); }
    Color32 Pixel() { return FromWord(words_.Pixel()); }
    Color32 CanvasPixel() { return FromWord(words_.CanvasPixel()); }

  private:
    PixelWords words_;
};

}  // namespace pixcomp::test

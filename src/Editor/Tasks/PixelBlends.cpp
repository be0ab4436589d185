#include "Editor/Tasks/PixelBlends.h"

#include <bit>

#include "Editor/Tasks/BlendCore.h"
#include "Editor/Tasks/NonSeparableRules.h"
#include "Editor/Tasks/SeparableRules.h"

namespace pixcomp {

using lanes::Scalar;

namespace {

// The blend frame at one lane. outColor is cleared before either input is read, so a caller that
// passes the canvas pixel as outColor reads it back clear and gets inColor; after that the inputs
// are read once each and the result is stored whole.
template <class Rule>
void BlendPixel(const Color32& prevOutColor, const Color32& inColor, Color32& outColor) {
    outColor = Color32{0, 0, 0, 0};
    const int32_t prevWord = std::bit_cast<int32_t>(prevOutColor);
    const int32_t inWord = std::bit_cast<int32_t>(inColor);
    outColor = std::bit_cast<Color32>(blend::Blend<Scalar, Rule>(prevWord, inWord));
}

}  // namespace

// The same arithmetic as blend::Compose, with the memory accesses in the order a caller that
// passes one pixel twice relies on: both alphas, then outColor whole, then prevOutColor's alpha
// again, then channel by channel.
void PixelBlends::Normal(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    const int32_t inA = inColor.a;
    const int32_t prevA = prevOutColor.a;
    const blend::ComposedAlpha<Scalar> alpha = blend::ComposeAlpha<Scalar>(prevA, inA);
    outColor = Color32{0, 0, 0, static_cast<uint8_t>(alpha.outA)};
    const float weight = blend::ComposeWeight<Scalar>(alpha.k, prevOutColor.a);
    outColor.r =
        static_cast<uint8_t>(blend::ComposeChannel(alpha, weight, inColor.r, prevOutColor.r));
    outColor.g =
        static_cast<uint8_t>(blend::ComposeChannel(alpha, weight, inColor.g, prevOutColor.g));
    outColor.b =
        static_cast<uint8_t>(blend::ComposeChannel(alpha, weight, inColor.b, prevOutColor.b));
}

// Every other mode is the blend frame filled in with the mode's rule.
#define PIXCOMP_BLEND_MODE(Mode)                                                         \
    void PixelBlends::Mode(Color32& prevOutColor, Color32& inColor, Color32& outColor) { \
        BlendPixel<blend::Mode##Rule>(prevOutColor, inColor, outColor);                  \
    }
PIXCOMP_BLEND_MODE(Darken)
PIXCOMP_BLEND_MODE(Multiply)
PIXCOMP_BLEND_MODE(ColorBurn)
PIXCOMP_BLEND_MODE(Lighten)
PIXCOMP_BLEND_MODE(Screen)
PIXCOMP_BLEND_MODE(ColorDodge)
PIXCOMP_BLEND_MODE(Addition)
PIXCOMP_BLEND_MODE(Overlay)
PIXCOMP_BLEND_MODE(SoftLight)
PIXCOMP_BLEND_MODE(HardLight)
PIXCOMP_BLEND_MODE(Difference)
PIXCOMP_BLEND_MODE(Exclusion)
PIXCOMP_BLEND_MODE(Subtract)
PIXCOMP_BLEND_MODE(Divide)
PIXCOMP_BLEND_MODE(Hue)
PIXCOMP_BLEND_MODE(Saturation)
PIXCOMP_BLEND_MODE(ColorBlend)
PIXCOMP_BLEND_MODE(Luminosity)
#undef PIXCOMP_BLEND_MODE

// ---- 8-bit helpers: the lane helpers at one lane ----------------------------------------------

#define PIXCOMP_BYTE_HELPER(Helper, A, B)                          \
    uint8_t PixelBlends::Helper(uint8_t A, uint8_t B) {            \
        return static_cast<uint8_t>(blend::Helper<int32_t>(A, B)); \
    }
PIXCOMP_BYTE_HELPER(MultiplyUnsignedByte, valA, valB)
PIXCOMP_BYTE_HELPER(ScreenUnsignedByte, valA, valB)
PIXCOMP_BYTE_HELPER(ExclusionChannel, valA, valB)
PIXCOMP_BYTE_HELPER(DodgeChannel, prevVal, inVal)
PIXCOMP_BYTE_HELPER(BurnChannel, prevVal, inVal)
PIXCOMP_BYTE_HELPER(SoftLightChannel, inA, inB)
PIXCOMP_BYTE_HELPER(HardLightChannel, valA, valB)
PIXCOMP_BYTE_HELPER(DifferenceChannel, valA, valB)
PIXCOMP_BYTE_HELPER(DivideChannel, valA, valB)
#undef PIXCOMP_BYTE_HELPER

// The library's own callers never divide by zero. A host calling the entry with valB 0 gets the
// limit of the quotient instead of a crash: 0 for 0 / 0, 255 for anything else.
uint8_t PixelBlends::DivideUnsignedByte(uint8_t valA, uint8_t valB) {
    if (valB == 0) return valA == 0 ? 0 : 255;
    return static_cast<uint8_t>(blend::DivideUnsignedByte<int32_t>(valA, valB));
}

// ---- Float helpers: at one lane they work on the caller's floats in place ---------------------

float PixelBlends::GetLuminosity(float r, float g, float b) {
    return blend::GetLuminosity<Scalar>(r, g, b);
}

float PixelBlends::GetSaturation(float r, float g, float b) {
    return blend::GetSaturation<Scalar>(r, g, b);
}

void PixelBlends::SetLuminosity(float& r, float& g, float& b, float l) {
    blend::SetLuminosity<Scalar>(r, g, b, l);
}

void PixelBlends::ClipColor(float& r, float& g, float& b) { blend::ClipColor<Scalar>(r, g, b); }

void PixelBlends::SetSaturation(float& r, float& g, float& b, float s) {
    blend::SetSaturation<Scalar>(r, g, b, s);
}

float& PixelBlends::MinRef(float& a, float& b) { return blend::MinRef<Scalar>(a, b).first ? a : b; }

float& PixelBlends::MaxRef(float& a, float& b) { return blend::MaxRef<Scalar>(a, b).first ? a : b; }

}  // namespace pixcomp

// The entries of PixelBlends: each runs its rule's lane kernel at one lane. What an entry adds is
// only what belongs to the entry itself: the order in which it reads and writes the caller's
// pixels, and the conversion between the caller's bytes and pixels and the kernel's lanes.
#include "Editor/Tasks/PixelBlends.h"

#include <bit>

#include "blend/BlendCore.h"
#include "blend/NonSeparableRules.h"
#include "blend/SeparableRules.h"

namespace pixcomp {

using blend::Scalar;
using Lane = Scalar::I;

namespace {

// The blend frame of every mode but Normal. outColor is cleared before either input is read, so a
// caller that passes the canvas pixel as outColor reads it back clear and gets inColor.
template <class Rule>
void BlendPixel(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    outColor = Color32{0, 0, 0, 0};
    const Lane blended =
        blend::Blend<Scalar, Rule>(std::bit_cast<Lane>(prevOutColor), std::bit_cast<Lane>(inColor));
    outColor = std::bit_cast<Color32>(blended);
}

}  // namespace

// The compositing step's pieces in the order of access that a caller passing one pixel twice
// relies on: both alphas, then outColor whole, then prevOutColor's alpha again, then channel by
// channel.
void PixelBlends::Normal(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    const Lane inA = inColor.a;
    const Lane prevA = prevOutColor.a;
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

// ---- 8-bit helpers ----------------------------------------------------------------------------

uint8_t PixelBlends::MultiplyUnsignedByte(uint8_t valA, uint8_t valB) {
    return static_cast<uint8_t>(blend::MultiplyUnsignedByte(Lane{valA}, Lane{valB}));
}

uint8_t PixelBlends::ScreenUnsignedByte(uint8_t valA, uint8_t valB) {
    return static_cast<uint8_t>(blend::ScreenUnsignedByte(Lane{valA}, Lane{valB}));
}

// The library's own callers never divide by zero. A host calling the entry with valB 0 gets the
// limit of the quotient, as the saturating DivideChannel gives it, instead of a crash: 0 for
// 0 / 0, 255 for anything else.
uint8_t PixelBlends::DivideUnsignedByte(uint8_t valA, uint8_t valB) {
    if (valB == 0) return static_cast<uint8_t>(blend::DivideChannel(Lane{valA}, Lane{valB}));
    return static_cast<uint8_t>(blend::DivideUnsignedByte(Lane{valA}, Lane{valB}));
}

// ---- Separable modes --------------------------------------------------------------------------
//
// The eighteen modes that run the blend frame are written out one by one, here and below, though
// only their rule differs: each is an entry whose debug tables point at its own braces and its own
// statement in this file. Definitions generated from the mode list would all lie on the one line
// that expands it, with no span of their own to point at.

void PixelBlends::Darken(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<blend::DarkenRule>(prevOutColor, inColor, outColor);
}

void PixelBlends::Multiply(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<blend::MultiplyRule>(prevOutColor, inColor, outColor);
}

void PixelBlends::ColorBurn(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<blend::ColorBurnRule>(prevOutColor, inColor, outColor);
}

void PixelBlends::Lighten(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<blend::LightenRule>(prevOutColor, inColor, outColor);
}

void PixelBlends::Screen(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<blend::ScreenRule>(prevOutColor, inColor, outColor);
}

void PixelBlends::ColorDodge(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<blend::ColorDodgeRule>(prevOutColor, inColor, outColor);
}

void PixelBlends::Addition(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<blend::AdditionRule>(prevOutColor, inColor, outColor);
}

void PixelBlends::Overlay(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<blend::OverlayRule>(prevOutColor, inColor, outColor);
}

void PixelBlends::SoftLight(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<blend::SoftLightRule>(prevOutColor, inColor, outColor);
}

void PixelBlends::HardLight(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<blend::HardLightRule>(prevOutColor, inColor, outColor);
}

void PixelBlends::Difference(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<blend::DifferenceRule>(prevOutColor, inColor, outColor);
}

void PixelBlends::Exclusion(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<blend::ExclusionRule>(prevOutColor, inColor, outColor);
}

void PixelBlends::Subtract(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<blend::SubtractRule>(prevOutColor, inColor, outColor);
}

void PixelBlends::Divide(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<blend::DivideRule>(prevOutColor, inColor, outColor);
}

// ---- Channel helpers --------------------------------------------------------------------------

uint8_t PixelBlends::ExclusionChannel(uint8_t valA, uint8_t valB) {
    return static_cast<uint8_t>(blend::ExclusionChannel(Lane{valA}, Lane{valB}));
}

uint8_t PixelBlends::DodgeChannel(uint8_t prevVal, uint8_t inVal) {
    return static_cast<uint8_t>(blend::DodgeChannel(Lane{prevVal}, Lane{inVal}));
}

uint8_t PixelBlends::BurnChannel(uint8_t prevVal, uint8_t inVal) {
    return static_cast<uint8_t>(blend::BurnChannel(Lane{prevVal}, Lane{inVal}));
}

uint8_t PixelBlends::DivideChannel(uint8_t valA, uint8_t valB) {
    return static_cast<uint8_t>(blend::DivideChannel(Lane{valA}, Lane{valB}));
}

uint8_t PixelBlends::HardLightChannel(uint8_t valA, uint8_t valB) {
    return static_cast<uint8_t>(blend::HardLightChannel(Lane{valA}, Lane{valB}));
}

uint8_t PixelBlends::DifferenceChannel(uint8_t valA, uint8_t valB) {
    return static_cast<uint8_t>(blend::DifferenceChannel(Lane{valA}, Lane{valB}));
}

uint8_t PixelBlends::SoftLightChannel(uint8_t inA, uint8_t inB) {
    return static_cast<uint8_t>(blend::SoftLightChannel(Lane{inA}, Lane{inB}));
}

// ---- Non-separable modes ----------------------------------------------------------------------

void PixelBlends::Hue(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<blend::HueRule>(prevOutColor, inColor, outColor);
}

void PixelBlends::Saturation(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<blend::SaturationRule>(prevOutColor, inColor, outColor);
}

void PixelBlends::ColorBlend(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<blend::ColorBlendRule>(prevOutColor, inColor, outColor);
}

void PixelBlends::Luminosity(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<blend::LuminosityRule>(prevOutColor, inColor, outColor);
}

// ---- Float helpers ----------------------------------------------------------------------------
//
// At one lane the helpers that update a colour work on the caller's own floats through its
// references, in the order the rules read and write them, so a caller that passes one float twice
// sees the same outcome as from the definition.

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

// A lane choice says whether the first variable was taken; the entry hands out that variable.
float& PixelBlends::MinRef(float& a, float& b) { return blend::MinRef<Scalar>(a, b).first ? a : b; }

float& PixelBlends::MaxRef(float& a, float& b) { return blend::MaxRef<Scalar>(a, b).first ? a : b; }

}  // namespace pixcomp

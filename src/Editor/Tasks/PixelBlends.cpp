#include "Editor/Tasks/PixelBlends.h"

#include <bit>

#include "blend/BlendCore.h"
#include "blend/NonSeparableRules.h"

namespace pixcomp {

using lanes::Scalar;

namespace {

bool IsClear(const Color32& pixel) { return blend::IsClear<Scalar>(std::bit_cast<int32_t>(pixel)); }

// The blend frame of every mode but Normal. outColor is cleared before either input is read, so a
// caller that passes the canvas pixel as outColor reads it back clear and gets inColor. The rule
// builds the blend colour from the two pixels; it takes the layer's alpha and is laid over the
// canvas pixel.
template <class Rule>
void BlendPixel(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    outColor = Color32{0, 0, 0, 0};
    if (IsClear(prevOutColor)) {
        outColor = inColor;
        return;
    }
    Color32 blendColor = Rule{}(prevOutColor, inColor);
    blendColor.a = inColor.a;
    PixelBlends::Normal(prevOutColor, blendColor, outColor);
}

// A separable rule: channel(p, i) for each of r, g and b.
template <auto channel>
struct Separable {
    Color32 operator()(const Color32& prev, const Color32& in) const {
        return {static_cast<uint8_t>(channel(prev.r, in.r)),
                static_cast<uint8_t>(channel(prev.g, in.g)),
                static_cast<uint8_t>(channel(prev.b, in.b)), in.a};
    }
};

// A pixel's colour as floats, each byte divided by 255.
struct FloatColor {
    float r, g, b;
};

FloatColor ToFloatColor(const Color32& pixel) {
    return {blend::ByteOver255(static_cast<float>(pixel.r)),
            blend::ByteOver255(static_cast<float>(pixel.g)),
            blend::ByteOver255(static_cast<float>(pixel.b))};
}

// value * 255 rounded to nearest, ties to even, low byte; NaN, infinities and values beyond 32 bits
// give 0.
uint8_t ToByte(float value) { return static_cast<uint8_t>(blend::ToByte<Scalar>(value)); }

enum class Start { Canvas, Layer };

// A non-separable rule: the working colour starts as the canvas's or the layer's float colour
// and each step, step(color, canvas, layer), changes it in turn; canvas and layer stay as they were
// read.
template <Start start, auto... steps>
struct ColorRule {
    Color32 operator()(const Color32& prev, const Color32& in) const {
        const FloatColor canvas = ToFloatColor(prev);
        const FloatColor layer = ToFloatColor(in);
        FloatColor color = start == Start::Canvas ? canvas : layer;
        (steps(color, canvas, layer), ...);
        return {ToByte(color.r), ToByte(color.g), ToByte(color.b), in.a};
    }
};

// The value helpers of the float rules: the first only when strictly smaller (larger), so that a
// NaN on either side gives the second.
float Min(float a, float b) { return a < b ? a : b; }
float Max(float a, float b) { return a > b ? a : b; }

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

// ---- 8-bit helpers ----------------------------------------------------------------------------

// valA * valB / 255 rounded to nearest: with t = valA * valB + 128, (t + (t >> 8)) >> 8 is the
// exact rounded quotient for every product of two bytes.
uint8_t PixelBlends::MultiplyUnsignedByte(uint8_t valA, uint8_t valB) {
    const int32_t t = valA * valB + 128;
    return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

uint8_t PixelBlends::ScreenUnsignedByte(uint8_t valA, uint8_t valB) {
    return static_cast<uint8_t>(valA + valB - MultiplyUnsignedByte(valA, valB));
}

// The library's own callers never divide by zero. A host calling the entry with valB 0 gets the
// limit of the quotient instead of a crash: 0 for 0 / 0, 255 for anything else.
uint8_t PixelBlends::DivideUnsignedByte(uint8_t valA, uint8_t valB) {
    if (valB == 0) return valA == 0 ? 0 : 255;
    return static_cast<uint8_t>(valA * 255 / valB);
}

// ---- Separable modes --------------------------------------------------------------------------

void PixelBlends::Darken(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<Separable<[](uint8_t p, uint8_t i) { return p < i ? p : i; }>>(prevOutColor, inColor,
                                                                              outColor);
}

void PixelBlends::Multiply(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<Separable<MultiplyUnsignedByte>>(prevOutColor, inColor, outColor);
}

void PixelBlends::ColorBurn(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<Separable<BurnChannel>>(prevOutColor, inColor, outColor);
}

void PixelBlends::Lighten(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<Separable<[](uint8_t p, uint8_t i) { return p < i ? i : p; }>>(prevOutColor, inColor,
                                                                              outColor);
}

void PixelBlends::Screen(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    // Multiplies the inverted channels and inverts back: p + i - p * i in 8-bit fractions.
    constexpr auto screen = [](uint8_t p, uint8_t i) { return p + i - MultiplyUnsignedByte(p, i); };
    BlendPixel<Separable<screen>>(prevOutColor, inColor, outColor);
}

void PixelBlends::ColorDodge(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<Separable<DodgeChannel>>(prevOutColor, inColor, outColor);
}

void PixelBlends::Addition(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<Separable<[](uint8_t p, uint8_t i) { return p + i < 255 ? p + i : 255; }>>(
        prevOutColor, inColor, outColor);
}

// Hard light with the roles swapped: the canvas channel decides between multiply and screen.
void PixelBlends::Overlay(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<Separable<[](uint8_t p, uint8_t i) { return HardLightChannel(i, p); }>>(
        prevOutColor, inColor, outColor);
}

void PixelBlends::SoftLight(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<Separable<SoftLightChannel>>(prevOutColor, inColor, outColor);
}

void PixelBlends::HardLight(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<Separable<HardLightChannel>>(prevOutColor, inColor, outColor);
}

void PixelBlends::Difference(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<Separable<DifferenceChannel>>(prevOutColor, inColor, outColor);
}

void PixelBlends::Exclusion(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<Separable<ExclusionChannel>>(prevOutColor, inColor, outColor);
}

void PixelBlends::Subtract(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<Separable<[](uint8_t p, uint8_t i) { return i < p ? p - i : 0; }>>(
        prevOutColor, inColor, outColor);
}

void PixelBlends::Divide(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<Separable<DivideChannel>>(prevOutColor, inColor, outColor);
}

// ---- Channel helpers --------------------------------------------------------------------------

// a + b - 2ab in 8-bit fractions; the rounded product keeps it within 0..255.
uint8_t PixelBlends::ExclusionChannel(uint8_t valA, uint8_t valB) {
    const int32_t product = MultiplyUnsignedByte(valA, valB);
    return static_cast<uint8_t>(valA + valB - 2 * product);
}

// The canvas divided by the inverted layer, saturating at 255 once the canvas reaches the inverted
// layer; black stays black. The guards come before the division, which then never sees 0.
uint8_t PixelBlends::DodgeChannel(uint8_t prevVal, uint8_t inVal) {
    if (prevVal == 0) {
        return 0;
    }
    const int32_t x = 255 - inVal;
    if (prevVal >= x) {
        return 255;
    }
    return DivideUnsignedByte(prevVal, static_cast<uint8_t>(x));
}

// The inverted canvas divided by the layer, inverted back, bottoming out at 0 once the inverted
// canvas reaches the layer; white stays white.
uint8_t PixelBlends::BurnChannel(uint8_t prevVal, uint8_t inVal) {
    if (prevVal == 255) {
        return 255;
    }
    const int32_t x = 255 - prevVal;
    if (x >= inVal) {
        return 0;
    }
    return static_cast<uint8_t>(255 - DivideUnsignedByte(static_cast<uint8_t>(x), inVal));
}

// valA / valB in 8-bit fractions, saturating at 255 once valA reaches valB; 0 / 0 is 0.
uint8_t PixelBlends::DivideChannel(uint8_t valA, uint8_t valB) {
    if (valA == 0) {
        return 0;
    }
    if (valA >= valB) {
        return 255;
    }
    return DivideUnsignedByte(valA, valB);
}

// Multiply by the doubled second channel in its lower half (2b is at most 254), screen by it in its
// upper half (2b - 255 is 1 to 255).
uint8_t PixelBlends::HardLightChannel(uint8_t valA, uint8_t valB) {
    if (valB < 128) {
        return MultiplyUnsignedByte(valA, static_cast<uint8_t>(2 * valB));
    }
    return ScreenUnsignedByte(valA, static_cast<uint8_t>(2 * valB - 255));
}

uint8_t PixelBlends::DifferenceChannel(uint8_t valA, uint8_t valB) {
    return static_cast<uint8_t>(valA > valB ? valA - valB : valB - valA);
}

// With a = inA / 255 and b = inB / 255: a darker second channel (b <= 0.5) gives
// a - (1 - a) * a * (1 - 2b); a lighter one pulls a towards the curve d by 2b - 1, where
// d = ((16a - 12) a + 4) a up to a = 0.25 and sqrt(a) above. Back to a byte by + 0.5 and
// truncation; the value before it lies within 0.5 and 255.5.
uint8_t PixelBlends::SoftLightChannel(uint8_t inA, uint8_t inB) {
    const float a = blend::ByteOver255(static_cast<float>(inA));
    const float b = blend::ByteOver255(static_cast<float>(inB));
    const float d = a <= 0.25f ? ((a * 16.0f - 12.0f) * a + 4.0f) * a : lanes::Sqrt(a);
    float result;
    if (b <= 0.5f) {
        result = a - (1.0f - a) * (a * (1.0f - (b + b)));
    } else {
        result = a + ((b + b) - 1.0f) * (d - a);
    }
    return static_cast<uint8_t>(lanes::TruncToInt(result * 255.0f + 0.5f));
}

// ---- Non-separable modes ----------------------------------------------------------------------

// The layer's hue with the canvas's saturation and then its luminosity.
void PixelBlends::Hue(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    constexpr auto saturate = [](FloatColor& color, const FloatColor& canvas, const FloatColor&) {
        SetSaturation(color.r, color.g, color.b, GetSaturation(canvas.r, canvas.g, canvas.b));
    };
    constexpr auto light = [](FloatColor& color, const FloatColor& canvas, const FloatColor&) {
        SetLuminosity(color.r, color.g, color.b, GetLuminosity(canvas.r, canvas.g, canvas.b));
    };
    BlendPixel<ColorRule<Start::Layer, saturate, light>>(prevOutColor, inColor, outColor);
}

// The canvas's hue with the layer's saturation, then the luminosity the canvas had before.
void PixelBlends::Saturation(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    constexpr auto saturate = [](FloatColor& color, const FloatColor&, const FloatColor& layer) {
        SetSaturation(color.r, color.g, color.b, GetSaturation(layer.r, layer.g, layer.b));
    };
    constexpr auto light = [](FloatColor& color, const FloatColor& canvas, const FloatColor&) {
        SetLuminosity(color.r, color.g, color.b, GetLuminosity(canvas.r, canvas.g, canvas.b));
    };
    BlendPixel<ColorRule<Start::Canvas, saturate, light>>(prevOutColor, inColor, outColor);
}

// The layer's hue and saturation with the canvas's luminosity.
void PixelBlends::ColorBlend(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<
        ColorRule<Start::Layer, [](FloatColor& color, const FloatColor& canvas, const FloatColor&) {
            SetLuminosity(color.r, color.g, color.b, GetLuminosity(canvas.r, canvas.g, canvas.b));
        }>>(prevOutColor, inColor, outColor);
}

// The canvas's hue and saturation with the layer's luminosity.
void PixelBlends::Luminosity(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    BlendPixel<
        ColorRule<Start::Canvas, [](FloatColor& color, const FloatColor&, const FloatColor& layer) {
            SetLuminosity(color.r, color.g, color.b, GetLuminosity(layer.r, layer.g, layer.b));
        }>>(prevOutColor, inColor, outColor);
}

// ---- Float helpers ----------------------------------------------------------------------------

// Perceived brightness with the weights 0.3, 0.59 and 0.11, which sum to 1 for white.
float PixelBlends::GetLuminosity(float r, float g, float b) {
    return (r * 0.3f + g * 0.59f) + b * 0.11f;
}

float PixelBlends::GetSaturation(float r, float g, float b) {
    return Max(r, Max(g, b)) - Min(r, Min(g, b));
}

// Moves every channel by the same amount so that the luminosity becomes l, then clips.
void PixelBlends::SetLuminosity(float& r, float& g, float& b, float l) {
    const float d = l - GetLuminosity(r, g, b);
    r = r + d;
    g = g + d;
    b = b + d;
    ClipColor(r, g, b);
}

// Pulls a colour that left 0..1 back along the line through its own grey, keeping its luminosity
// lum: first so that the smallest channel n lands on 0, then so that the largest x lands on 1.
// lum, n and x are taken once on entry. The divisions are unguarded: near a grey they give
// infinity or NaN, which a mode turns into byte 0.
void PixelBlends::ClipColor(float& r, float& g, float& b) {
    const float lum = GetLuminosity(r, g, b);
    const float n = Min(r, Min(g, b));
    const float x = Max(r, Max(g, b));
    if (n < 0.0f) {
        r = lum + ((r - lum) * lum) / (lum - n);
        g = lum + ((g - lum) * lum) / (lum - n);
        b = lum + ((b - lum) * lum) / (lum - n);
    }
    if (x > 1.0f) {
        r = lum + ((r - lum) * (1.0f - lum)) / (x - lum);
        g = lum + ((g - lum) * (1.0f - lum)) / (x - lum);
        b = lum + ((b - lum) * (1.0f - lum)) / (x - lum);
    }
}

// Keeps the hue and sets the saturation to s: the largest channel becomes s, the smallest 0, and
// the middle one keeps its relative place between them, all from the values on entry. Without
// spread (a grey, or a NaN that defeats the test) every channel becomes 0.
void PixelBlends::SetSaturation(float& r, float& g, float& b, float s) {
    float& smallest = MinRef(r, MinRef(g, b));
    float& largest = MaxRef(r, MaxRef(g, b));
    const float smallestValue = smallest;
    const float largestValue = largest;
    if (largestValue > smallestValue) {
        float& middle = MidRef(r, g, b);
        const float middleValue = middle;
        middle = ((middleValue - smallestValue) * s) / (largestValue - smallestValue);
        largest = s;
        smallest = 0.0f;
    } else {
        r = 0.0f;
        g = 0.0f;
        b = 0.0f;
    }
}

// The first only when strictly smaller (larger); equal values and NaN give the second.
float& PixelBlends::MinRef(float& a, float& b) {
    if (a < b) {
        return a;
    }
    return b;
}

float& PixelBlends::MaxRef(float& a, float& b) {
    if (a > b) {
        return a;
    }
    return b;
}

// The channel that SetSaturation treats as neither the smallest nor the largest, chosen by the
// same rule: among equal values the later channel in r, g, b order is the smallest or largest.
float& PixelBlends::MidRef(float& r, float& g, float& b) {
    const float& smallest = MinRef(r, MinRef(g, b));
    const float& largest = MaxRef(r, MaxRef(g, b));
    if (&r != &smallest && &r != &largest) {
        return r;
    }
    if (&g != &smallest && &g != &largest) {
        return g;
    }
    return b;
}

}  // namespace pixcomp

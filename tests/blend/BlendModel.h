// An independent model of the nineteen blend modes, written from their defining arithmetic as
// plain scalar C++: exact integer arithmetic for the 8-bit rules, single-precision floats in the
// defining order for the rest, real references for the float helpers. It shares no code with the
// library, so the library can be checked against it pixel by pixel.
//
// ModelBlend(mode, prevWord, inWord) is the pixel the merge puts on the canvas for a layer pixel
// inWord over a canvas pixel prevWord under BlendModes value mode, any int32_t as a merge accepts
// it. Pixels are Color32 words: r in bits 0-7, g 8-15, b 16-23, a 24-31.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace pixcomp::model {

// ---- 8-bit arithmetic -------------------------------------------------------------------------

// round(a * b / 255) = floor((2ab + 255) / 510); an exact half cannot occur.
inline int MultiplyByte(int a, int b) { return (2 * a * b + 255) / 510; }

inline int ScreenByte(int a, int b) { return a + b - MultiplyByte(a, b); }

// floor(a * 255 / b), low byte; b > 0.
inline int DivideByte(int a, int b) { return (a * 255 / b) & 255; }

inline int ExclusionChannel(int a, int b) { return a + b - 2 * MultiplyByte(a, b); }

inline int DodgeChannel(int prevVal, int inVal) {
    if (prevVal == 0) return 0;
    const int x = 255 - inVal;
    if (prevVal >= x) return 255;
    return DivideByte(prevVal, x);
}

inline int BurnChannel(int prevVal, int inVal) {
    if (prevVal == 255) return 255;
    const int x = 255 - prevVal;
    if (x >= inVal) return 0;
    return 255 - DivideByte(x, inVal);
}

inline int DivideChannel(int a, int b) {
    if (a == 0) return 0;
    if (a >= b) return 255;
    return DivideByte(a, b);
}

inline int HardLightChannel(int a, int b) {
    return b < 128 ? MultiplyByte(a, 2 * b) : ScreenByte(a, 2 * b - 255);
}

inline int DifferenceChannel(int a, int b) { return std::abs(a - b); }

inline int SoftLightChannel(int inA, int inB) {
    const float a = static_cast<float>(inA) / 255.0f;
    const float b = static_cast<float>(inB) / 255.0f;
    float r;
    if (b <= 0.5f) {
        float u = 1.0f - (b + b);
        u = a * u;
        u = (1.0f - a) * u;
        r = a - u;
    } else {
        float d;
        if (a <= 0.25f) {
            d = a * 16.0f;
            d = d - 12.0f;
            d = d * a;
            d = d + 4.0f;
            d = d * a;
        } else {
            d = static_cast<float>(std::sqrt(static_cast<double>(a)));
        }
        const float u = (b + b) - 1.0f;
        const float v = d - a;
        r = a + (u * v);
    }
    return static_cast<int>((r * 255.0f) + 0.5f);
}

// ---- Float helpers ----------------------------------------------------------------------------

inline float GetLuminosity(float r, float g, float b) {
    const float red = r * 0.3f;
    const float green = g * 0.59f;
    const float blue = b * 0.11f;
    return (red + green) + blue;
}

inline float& MinRef(float& a, float& b) { return a < b ? a : b; }
inline float& MaxRef(float& a, float& b) { return a > b ? a : b; }

inline float GetSaturation(float r, float g, float b) {
    return MaxRef(r, MaxRef(g, b)) - MinRef(r, MinRef(g, b));
}

inline void ClipColor(float& r, float& g, float& b) {
    const float l = GetLuminosity(r, g, b);
    float r0 = r, g0 = g, b0 = b;
    const float n = MinRef(r0, MinRef(g0, b0));
    const float x = MaxRef(r0, MaxRef(g0, b0));
    if (n < 0.0f) {
        r = l + ((r - l) * l) / (l - n);
        g = l + ((g - l) * l) / (l - n);
        b = l + ((b - l) * l) / (l - n);
    }
    if (x > 1.0f) {
        r = l + ((r - l) * (1.0f - l)) / (x - l);
        g = l + ((g - l) * (1.0f - l)) / (x - l);
        b = l + ((b - l) * (1.0f - l)) / (x - l);
    }
}

inline void SetLuminosity(float& r, float& g, float& b, float l) {
    const float d = l - GetLuminosity(r, g, b);
    r = r + d;
    g = g + d;
    b = b + d;
    ClipColor(r, g, b);
}

// The middle channel is the variable that is neither the smallest nor the largest.
inline void SetSaturation(float& r, float& g, float& b, float s) {
    float& largest = MaxRef(r, MaxRef(g, b));
    float& smallest = MinRef(r, MinRef(g, b));
    if (largest > smallest) {
        float& middle = (&r != &largest && &r != &smallest)   ? r
                        : (&g != &largest && &g != &smallest) ? g
                                                              : b;
        const float mid = middle, low = smallest, high = largest;
        middle = ((mid - low) * s) / (high - low);
        largest = s;
        smallest = 0.0f;
    } else {
        r = 0.0f;
        g = 0.0f;
        b = 0.0f;
    }
}

// value * 255 rounded to nearest with ties to even, low 8 bits; NaN, infinities and results
// outside the signed 32-bit range give 0. The rounding is done by hand so that it holds in any
// rounding mode.
inline int FloatToByte(float value) {
    const double scaled = static_cast<double>(value * 255.0f);
    if (std::isnan(scaled) || std::isinf(scaled)) return 0;
    double rounded = std::floor(scaled);
    const double fraction = scaled - rounded;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0.0)) rounded += 1.0;
    if (rounded < -2147483648.0 || rounded > 2147483647.0) return 0;
    return static_cast<int>(static_cast<int64_t>(rounded) & 255);
}

// ---- Pixels -----------------------------------------------------------------------------------

struct Pixel {
    int r, g, b, a;
};

inline Pixel FromWord(uint32_t word) {
    return {static_cast<int>(word & 255), static_cast<int>((word >> 8) & 255),
            static_cast<int>((word >> 16) & 255), static_cast<int>(word >> 24)};
}

inline uint32_t ToWord(const Pixel& p) {
    return static_cast<uint32_t>(p.r) | static_cast<uint32_t>(p.g) << 8 |
           static_cast<uint32_t>(p.b) << 16 | static_cast<uint32_t>(p.a) << 24;
}

// The compositing step: in over prev by in's alpha, truncating to bytes. A colour value above 255
// (possible when the alpha truncation dropped a fraction) saturates at 255 in this library.
inline Pixel Normal(const Pixel& prev, const Pixel& in) {
    const float ia = static_cast<float>(in.a) / 255.0f;
    const float k = 1.0f - ia;
    const float kp = k * static_cast<float>(prev.a);
    const float af = kp + static_cast<float>(in.a);
    const int outA = static_cast<int>(af);
    const float s = outA != 0 ? 255.0f / static_cast<float>(outA) : 1.0f;
    const float w = kp / 255.0f;
    const auto channel = [&](int inC, int prevC) {
        const float fromIn = ia * static_cast<float>(inC);
        const float fromPrev = w * static_cast<float>(prevC);
        const int v = static_cast<int>((fromIn + fromPrev) * s);
        return v > 255 ? 255 : v;
    };
    return {channel(in.r, prev.r), channel(in.g, prev.g), channel(in.b, prev.b), outA};
}

struct Color {
    float r, g, b;
};

inline Color ToColor(const Pixel& p) {
    return {static_cast<float>(p.r) / 255.0f, static_cast<float>(p.g) / 255.0f,
            static_cast<float>(p.b) / 255.0f};
}

// The r, g, b of the blend colour of mode 1..18 for prev and in.
inline Pixel BlendColor(int32_t mode, const Pixel& p, const Pixel& i) {
    const auto each = [&](int (*rule)(int, int)) {
        return Pixel{rule(p.r, i.r), rule(p.g, i.g), rule(p.b, i.b), i.a};
    };
    const auto fromColor = [&](Color c) {
        return Pixel{FloatToByte(c.r), FloatToByte(c.g), FloatToByte(c.b), i.a};
    };
    const Color prevColor = ToColor(p);
    const Color inColor = ToColor(i);
    Color c{};
    switch (mode) {
        case 1:  // Multiply
            return each(MultiplyByte);
        case 2:  // Screen
            return each(ScreenByte);
        case 3:  // Overlay
            return each([](int a, int b) { return HardLightChannel(b, a); });
        case 4:  // Darken
            return each([](int a, int b) { return a < b ? a : b; });
        case 5:  // Lighten
            return each([](int a, int b) { return a > b ? a : b; });
        case 6:  // ColorDodge
            return each(DodgeChannel);
        case 7:  // ColorBurn
            return each(BurnChannel);
        case 8:  // HardLight
            return each(HardLightChannel);
        case 9:  // SoftLight
            return each(SoftLightChannel);
        case 10:  // Difference
            return each(DifferenceChannel);
        case 11:  // Exclusion
            return each(ExclusionChannel);
        case 12:  // Hue
            c = inColor;
            SetSaturation(c.r, c.g, c.b, GetSaturation(prevColor.r, prevColor.g, prevColor.b));
            SetLuminosity(c.r, c.g, c.b, GetLuminosity(prevColor.r, prevColor.g, prevColor.b));
            return fromColor(c);
        case 13:  // Saturation
            c = prevColor;
            SetSaturation(c.r, c.g, c.b, GetSaturation(inColor.r, inColor.g, inColor.b));
            SetLuminosity(c.r, c.g, c.b, GetLuminosity(prevColor.r, prevColor.g, prevColor.b));
            return fromColor(c);
        case 14:  // ColorBlend
            c = inColor;
            SetLuminosity(c.r, c.g, c.b, GetLuminosity(prevColor.r, prevColor.g, prevColor.b));
            return fromColor(c);
        case 15:  // Luminosity
            c = prevColor;
            SetLuminosity(c.r, c.g, c.b, GetLuminosity(inColor.r, inColor.g, inColor.b));
            return fromColor(c);
        case 16:  // Addition
            return each([](int a, int b) { return a + b > 255 ? 255 : a + b; });
        case 17:  // Subtract
            return each([](int a, int b) { return a - b < 0 ? 0 : a - b; });
        default:  // 18, Divide
            return each(DivideChannel);
    }
}

// The canvas pixel equals the clear colour: the squared length of its difference from (0, 0, 0, 0),
// each byte over 255, is below 1e-5 squared.
inline bool IsClear(const Pixel& p) {
    const float r = static_cast<float>(p.r) / 255.0f;
    const float g = static_cast<float>(p.g) / 255.0f;
    const float b = static_cast<float>(p.b) / 255.0f;
    const float a = static_cast<float>(p.a) / 255.0f;
    return ((r * r + g * g) + b * b) + a * a < 9.9999994e-11f;
}

inline uint32_t ModelBlend(int32_t mode, uint32_t prevWord, uint32_t inWord) {
    const Pixel prev = FromWord(prevWord);
    const Pixel in = FromWord(inWord);
    if (mode < 1 || mode > 18) return ToWord(Normal(prev, in));
    if (IsClear(prev)) return inWord;
    return ToWord(Normal(prev, BlendColor(mode, prev, in)));
}

}  // namespace pixcomp::model

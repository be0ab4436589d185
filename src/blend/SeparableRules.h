// The fourteen separable blend modes: each colour channel of the blend colour depends only on the
// same channel of the canvas pixel (p) and the layer pixel (i). Rules and channel helpers are
// written once over integer lanes (int32_t or I8), so one pixel and eight pixels run the same
// operations. Branches are selects; a division whose lane a guard has already decided divides by
// at least 1, so no lane ever divides by zero.
#pragma once

#include "blend/BlendCore.h"

namespace pixcomp::blend {

// ---- Channel helpers --------------------------------------------------------------------------

// a + b - 2ab in 8-bit fractions: a + b - 2 * round(a * b / 255), which stays within 0..255.
template <class I>
I ExclusionChannel(I valA, I valB) {
    const I product = MultiplyUnsignedByte(valA, valB);
    return valA + valB - (product + product);
}

// Dodge divides the canvas by the inverted layer, p / (1 - i) in 8-bit fractions, that is
// floor(p * 255 / (255 - i)); it saturates at 255 once p reaches 255 - i, and black stays black.
template <class I>
I DodgeChannel(I prevVal, I inVal) {
    const I x = I(255) - inVal;
    const I quotient = DivideUnsignedByte(prevVal, Max(x, I(1)));
    return Select(prevVal == I(0), I(0), Select(prevVal >= x, I(255), quotient));
}

// Burn inverts, divides by the layer and inverts back, 1 - (1 - p) / i, that is
// 255 - floor((255 - p) * 255 / i); it bottoms out at 0 once 255 - p reaches i, and white stays
// white.
template <class I>
I BurnChannel(I prevVal, I inVal) {
    const I x = I(255) - prevVal;
    const I quotient = DivideUnsignedByte(x, Max(inVal, I(1)));
    return Select(prevVal == I(255), I(255), Select(x >= inVal, I(0), I(255) - quotient));
}

// a / b in 8-bit fractions, floor(a * 255 / b), saturated at 255 once a reaches b; 0 / 0 is 0.
template <class I>
I DivideChannel(I valA, I valB) {
    const I quotient = DivideUnsignedByte(valA, Max(valB, I(1)));
    return Select(valA == I(0), I(0), Select(valA >= valB, I(255), quotient));
}

// Multiply by the doubled second channel in its lower half (2b is at most 254), screen by it in
// its upper half (2b - 255 is 1 to 255). Screen is a + f - a * f, so both halves rest on one
// product, a times the half's own factor f, taken once.
template <class I>
I HardLightChannel(I valA, I valB) {
    const I doubled = valB + valB;
    const auto lower = valB < I(128);
    const I factor = Select(lower, doubled, doubled - I(255));
    const I product = MultiplyUnsignedByte(valA, factor);
    return Select(lower, product, valA + factor - product);
}

template <class I>
I DifferenceChannel(I valA, I valB) {
    return Max(valA, valB) - Min(valA, valB);
}

// The steps are pixcomp/abi.h's (SoftLightChannel), in its order: a darker second channel darkens
// the first by a share of itself, a lighter one pulls it towards a curve that rises above it (a
// cubic up to a quarter, the square root above). Both sides are computed in every lane and the
// second channel selects between them.
template <class I>
I SoftLightChannel(I inA, I inB) {
    using F = decltype(ToFloat(inA));
    const F a = ByteOver255(ToFloat(inA));
    const F b = ByteOver255(ToFloat(inB));
    const F curve = Select(a <= F(0.25f), ((a * F(16.0f) - F(12.0f)) * a + F(4.0f)) * a, Sqrt(a));
    const F darker = a - (F(1.0f) - a) * (a * (F(1.0f) - (b + b)));
    const F lighter = a + ((b + b) - F(1.0f)) * (curve - a);
    return TruncToInt(Select(b <= F(0.5f), darker, lighter) * F(255.0f) + F(0.5f));
}

// ---- Rules ------------------------------------------------------------------------------------

// A separable rule mixes r with r, g with g and b with b by its own Mix(p, i); the blend colour
// keeps the layer's alpha.
template <class Rule>
struct SeparableRule {
    template <class L>
    static Rgba<L> Apply(const Rgba<L>& prev, const Rgba<L>& in) {
        return {Rule::Mix(prev.r, in.r), Rule::Mix(prev.g, in.g), Rule::Mix(prev.b, in.b), in.a};
    }
};

struct DarkenRule : SeparableRule<DarkenRule> {
    template <class I>
    static I Mix(I p, I i) {
        return Min(p, i);
    }
};

struct MultiplyRule : SeparableRule<MultiplyRule> {
    template <class I>
    static I Mix(I p, I i) {
        return MultiplyUnsignedByte(p, i);
    }
};

struct ColorBurnRule : SeparableRule<ColorBurnRule> {
    template <class I>
    static I Mix(I p, I i) {
        return BurnChannel(p, i);
    }
};

struct LightenRule : SeparableRule<LightenRule> {
    template <class I>
    static I Mix(I p, I i) {
        return Max(p, i);
    }
};

struct ScreenRule : SeparableRule<ScreenRule> {
    template <class I>
    static I Mix(I p, I i) {
        return ScreenUnsignedByte(p, i);
    }
};

struct ColorDodgeRule : SeparableRule<ColorDodgeRule> {
    template <class I>
    static I Mix(I p, I i) {
        return DodgeChannel(p, i);
    }
};

struct AdditionRule : SeparableRule<AdditionRule> {
    template <class I>
    static I Mix(I p, I i) {
        return Min(p + i, I(255));
    }
};

// Overlay is hard light with the roles swapped: the canvas channel decides multiply or screen.
struct OverlayRule : SeparableRule<OverlayRule> {
    template <class I>
    static I Mix(I p, I i) {
        return HardLightChannel(i, p);
    }
};

struct SoftLightRule : SeparableRule<SoftLightRule> {
    template <class I>
    static I Mix(I p, I i) {
        return SoftLightChannel(p, i);
    }
};

struct HardLightRule : SeparableRule<HardLightRule> {
    template <class I>
    static I Mix(I p, I i) {
        return HardLightChannel(p, i);
    }
};

struct DifferenceRule : SeparableRule<DifferenceRule> {
    template <class I>
    static I Mix(I p, I i) {
        return DifferenceChannel(p, i);
    }
};

struct ExclusionRule : SeparableRule<ExclusionRule> {
    template <class I>
    static I Mix(I p, I i) {
        return ExclusionChannel(p, i);
    }
};

struct SubtractRule : SeparableRule<SubtractRule> {
    template <class I>
    static I Mix(I p, I i) {
        return Max(p - i, I(0));
    }
};

struct DivideRule : SeparableRule<DivideRule> {
    template <class I>
    static I Mix(I p, I i) {
        return DivideChannel(p, i);
    }
};

}  // namespace pixcomp::blend

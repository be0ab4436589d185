// The four non-separable blend modes, which treat a colour as hue, saturation and luminosity, and
// the float helpers behind them, written once over float lanes (float or F8).
//
// The helpers that update a colour take its channels by reference, so at one lane they work on
// the caller's own floats: each channel is read and written in the order given below, which keeps
// the outcome defined when a caller passes the same float twice. MinRef and MaxRef return "one of
// two variables"; in lane form that is a mask saying, lane by lane, whether the first was taken.
#pragma once

#include "blend/BlendCore.h"

namespace pixcomp::blend {

// ---- Choosing a channel -----------------------------------------------------------------------

// The outcome of MinRef or MaxRef: whether the first variable was chosen, and the chosen value.
template <class L>
struct RefChoice {
    typename L::M first;
    typename L::F value;
};

// The first variable only when it is strictly smaller (larger); equal values and NaN give the
// second, since every comparison with NaN is false.
template <class L>
RefChoice<L> MinRef(typename L::F a, typename L::F b) {
    const typename L::M first = a < b;
    return {first, Select(first, a, b)};
}

template <class L>
RefChoice<L> MaxRef(typename L::F a, typename L::F b) {
    const typename L::M first = a > b;
    return {first, Select(first, a, b)};
}

// One mask per channel: the channels that hold a role.
template <class L>
struct ChannelMask {
    typename L::M r, g, b;
};

// The channel chosen by X(r, X(g, b)) from the outer choice and the inner one.
template <class L>
ChannelMask<L> Chosen(const RefChoice<L>& outer, const RefChoice<L>& inner) {
    return {outer.first, !outer.first && inner.first, !outer.first && !inner.first};
}

// The smallest channel MinRef(r, MinRef(g, b)), the largest MaxRef(r, MaxRef(g, b)) and the
// middle one (MidRef), the channel that is neither. Among equal values the later channel in
// r, g, b order takes the smallest or largest role.
template <class L>
struct ChannelRanks {
    ChannelMask<L> smallest, largest, middle;
    typename L::F smallestValue, largestValue, middleValue;
};

template <class L>
ChannelMask<L> MidRef(const ChannelMask<L>& smallest, const ChannelMask<L>& largest) {
    return {!smallest.r && !largest.r, !smallest.g && !largest.g, !smallest.b && !largest.b};
}

template <class L>
ChannelRanks<L> RankChannels(typename L::F r, typename L::F g, typename L::F b) {
    const RefChoice<L> minGB = MinRef<L>(g, b);
    const RefChoice<L> minRGB = MinRef<L>(r, minGB.value);
    const RefChoice<L> maxGB = MaxRef<L>(g, b);
    const RefChoice<L> maxRGB = MaxRef<L>(r, maxGB.value);
    const ChannelMask<L> smallest = Chosen(minRGB, minGB);
    const ChannelMask<L> largest = Chosen(maxRGB, maxGB);
    const ChannelMask<L> middle = MidRef(smallest, largest);
    return {smallest,     largest,      middle,
            minRGB.value, maxRGB.value, Select(middle.r, r, Select(middle.g, g, b))};
}

// ---- Float helpers ----------------------------------------------------------------------------

// Perceived brightness with the weights 0.3, 0.59 and 0.11, which sum to 1 for white.
template <class L>
typename L::F GetLuminosity(typename L::F r, typename L::F g, typename L::F b) {
    using F = typename L::F;
    return (r * F(0.3f) + g * F(0.59f)) + b * F(0.11f);
}

template <class L>
typename L::F GetSaturation(typename L::F r, typename L::F g, typename L::F b) {
    return MaxRef<L>(r, MaxRef<L>(g, b).value).value - MinRef<L>(r, MinRef<L>(g, b).value).value;
}

// Pulls a colour whose channels left 0..1 back along the line through its own grey, keeping its
// luminosity lum: each channel keeps its offset c - lum, scaled so that the smallest channel n
// lands on 0, lum + (c - lum) * lum / (lum - n), and then the largest x on 1,
// lum + (c - lum) * (1 - lum) / (x - lum). lum, n and x are taken once on entry. The divisions are
// unguarded: near a grey they give infinity or NaN, and a mode turns those into byte 0.
template <class L>
void ClipColor(typename L::F& r, typename L::F& g, typename L::F& b) {
    using F = typename L::F;
    const F lum = GetLuminosity<L>(r, g, b);
    const F n = MinRef<L>(r, MinRef<L>(g, b).value).value;
    const F x = MaxRef<L>(r, MaxRef<L>(g, b).value).value;
    const typename L::M lift = n < F(0.0f);
    const typename L::M lower = x > F(1.0f);
    // In range in every lane, as a colour mostly is, nothing moves: the divisions are skipped.
    if (!Any(lift || lower)) return;
    const auto lifted = [&](F c) { return Select(lift, lum + ((c - lum) * lum) / (lum - n), c); };
    r = lifted(r);
    g = lifted(g);
    b = lifted(b);
    const auto lowered = [&](F c) {
        return Select(lower, lum + ((c - lum) * (F(1.0f) - lum)) / (x - lum), c);
    };
    r = lowered(r);
    g = lowered(g);
    b = lowered(b);
}

// Moves every channel by the same amount so that the luminosity becomes l, then clips.
template <class L>
void SetLuminosity(typename L::F& r, typename L::F& g, typename L::F& b, typename L::F l) {
    const typename L::F d = l - GetLuminosity<L>(r, g, b);
    r = r + d;
    g = g + d;
    b = b + d;
    ClipColor<L>(r, g, b);
}

// Keeps the hue and sets the saturation to s: the largest channel becomes s, the smallest 0, and
// the middle one keeps its relative place between them, (mid - min) * s / (max - min), all from
// the values on entry. Without spread (a grey, or a NaN that defeats the test) everything becomes
// 0. Channels are written in r, g, b order; since equal values give the later channel the
// smallest or largest role, that is also the order mid, largest, smallest where two coincide.
template <class L>
void SetSaturation(typename L::F& r, typename L::F& g, typename L::F& b, typename L::F s) {
    using F = typename L::F;
    const ChannelRanks<L> ranks = RankChannels<L>(r, g, b);
    const typename L::M spread = ranks.largestValue > ranks.smallestValue;
    const F middle = ((ranks.middleValue - ranks.smallestValue) * s) /
                     (ranks.largestValue - ranks.smallestValue);
    const auto saturated = [&](typename L::M isMiddle, typename L::M isLargest) {
        return Select(spread, Select(isMiddle, middle, Select(isLargest, s, F(0.0f))), F(0.0f));
    };
    r = saturated(ranks.middle.r, ranks.largest.r);
    g = saturated(ranks.middle.g, ranks.largest.g);
    b = saturated(ranks.middle.b, ranks.largest.b);
}

// ---- Rules ------------------------------------------------------------------------------------

// A pixel's colour as floats, each byte divided by 255.
template <class L>
struct Rgb {
    typename L::F r, g, b;
};

template <class L>
Rgb<L> ToRgb(const Rgba<L>& pixel) {
    return {ByteOver255(ToFloat(pixel.r)), ByteOver255(ToFloat(pixel.g)),
            ByteOver255(ToFloat(pixel.b))};
}

// value * 255 rounded to nearest, ties to even, whatever the caller's rounding mode; the low
// byte of the integer. NaN, infinities and values beyond 32 bits give INT32_MIN, so byte 0.
template <class L>
typename L::I ToByte(typename L::F value) {
    return RoundToInt(value * typename L::F(255.0f)) & typename L::I(255);
}

template <class L>
Rgba<L> FromRgb(const Rgb<L>& color, typename L::I a) {
    return {ToByte<L>(color.r), ToByte<L>(color.g), ToByte<L>(color.b), a};
}

template <class L>
typename L::F GetLuminosity(const Rgb<L>& color) {
    return GetLuminosity<L>(color.r, color.g, color.b);
}

template <class L>
typename L::F GetSaturation(const Rgb<L>& color) {
    return GetSaturation<L>(color.r, color.g, color.b);
}

template <class L>
void SetSaturation(Rgb<L>& color, typename L::F s) {
    SetSaturation<L>(color.r, color.g, color.b, s);
}

template <class L>
void SetLuminosity(Rgb<L>& color, typename L::F l) {
    SetLuminosity<L>(color.r, color.g, color.b, l);
}

// The layer's hue with the canvas's saturation and luminosity.
struct HueRule {
    template <class L>
    static Rgba<L> Apply(const Rgba<L>& prev, const Rgba<L>& in) {
        const Rgb<L> canvas = ToRgb<L>(prev);
        Rgb<L> color = ToRgb<L>(in);
        SetSaturation<L>(color, GetSaturation<L>(canvas));
        SetLuminosity<L>(color, GetLuminosity<L>(canvas));
        return FromRgb<L>(color, in.a);
    }
};

// The layer's saturation with the canvas's hue and luminosity; the luminosity is the canvas's
// before its saturation changed.
struct SaturationRule {
    template <class L>
    static Rgba<L> Apply(const Rgba<L>& prev, const Rgba<L>& in) {
        const Rgb<L> canvas = ToRgb<L>(prev);
        Rgb<L> color = canvas;
        SetSaturation<L>(color, GetSaturation<L>(ToRgb<L>(in)));
        SetLuminosity<L>(color, GetLuminosity<L>(canvas));
        return FromRgb<L>(color, in.a);
    }
};

// The layer's hue and saturation with the canvas's luminosity.
struct ColorBlendRule {
    template <class L>
    static Rgba<L> Apply(const Rgba<L>& prev, const Rgba<L>& in) {
        Rgb<L> color = ToRgb<L>(in);
        SetLuminosity<L>(color, GetLuminosity<L>(ToRgb<L>(prev)));
        return FromRgb<L>(color, in.a);
    }
};

// The canvas's hue and saturation with the layer's luminosity.
struct LuminosityRule {
    template <class L>
    static Rgba<L> Apply(const Rgba<L>& prev, const Rgba<L>& in) {
        Rgb<L> color = ToRgb<L>(prev);
        SetLuminosity<L>(color, GetLuminosity<L>(ToRgb<L>(in)));
        return FromRgb<L>(color, in.a);
    }
};

}  // namespace pixcomp::blend

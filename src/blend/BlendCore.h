// The arithmetic that every blend mode rests on, written once over a lane family (Lanes.h): the
// compositing step, the clear test, the blend frame and the 8-bit helpers. The entries in
// PixelBlends.cpp run these at one lane; the merge runs them at eight.
#pragma once

#include "blend/Lanes.h"

namespace pixcomp::blend {

// One pixel as four channel lanes, each 0..255.
template <class L>
struct Rgba {
    typename L::I r, g, b, a;
};

template <class L>
Rgba<L> Unpack(typename L::I word) {
    return {ByteAt(word, 0), ByteAt(word, 8), ByteAt(word, 16), ByteAt(word, 24)};
}

template <class L>
typename L::I Pack(const Rgba<L>& pixel) {
    return PackPixel(pixel.r, pixel.g, pixel.b, pixel.a);
}

// ---- Compositing step -------------------------------------------------------------------------
//
// The steps are pixcomp/abi.h's (Blend modes, Normal), in its order, with af = k * P.a + I.a the
// alpha before its truncation. That truncation can drop up to one unit of alpha while the colour
// terms keep it, so a colour reaches 509 at most before it is held to 255, which the packing below
// relies on.

template <class L>
struct ComposedAlpha {
    typename L::F ia;
    typename L::F k;
    typename L::I outA;
    typename L::F scale;
};

// byte / 255 in single precision, correctly rounded, without a division. 1/255 splits into
// 257/65536, whose product with an 8-bit integer is exact, and the rounded rest; the rounded sum
// of the two products is the rounded quotient for each of the 256 bytes (proven exhaustively by
// the tests), and two multiplies and an add cost far less than a divide on the merge's path.
template <class F>
F ByteOver255(F byte) {
    return byte * F(0x1.01p-8f) + byte * F(0x1.010102p-24f);
}

template <class L>
ComposedAlpha<L> ComposeAlpha(typename L::I prevA, typename L::I inA) {
    using F = typename L::F;
    const F ia = ByteOver255(ToFloat(inA));
    const F k = F(1.0f) - ia;
    const F af = (k * ToFloat(prevA)) + ToFloat(inA);
    const typename L::I outA = TruncToInt(af);
    // O.a is 0 only when both alphas are, and then ia, w and every colour term are exactly 0, so
    // any finite scale gives the same 0: dividing by at least 1 spares a compare and a select
    // (a float maximum, whose constant the compiler loads with the operation). O.a as a float is
    // truncated in float (af is below 256) beside its integer, which shortens the chain to the
    // divide.
    const F scale = F(255.0f) / Max(TruncToFloat(af), F(1.0f));
    return {ia, k, outA, scale};
}

template <class L>
typename L::F ComposeWeight(typename L::F k, typename L::I prevA) {
    return (k * ToFloat(prevA)) / typename L::F(255.0f);
}

// O.c before it is held to 255: 0 to 509.
template <class L>
typename L::I ComposeChannelUnheld(const ComposedAlpha<L>& alpha, typename L::F weight,
                                   typename L::I inC, typename L::I prevC) {
    const typename L::F v = ((alpha.ia * ToFloat(inC)) + (weight * ToFloat(prevC))) * alpha.scale;
    return TruncToInt(v);
}

template <class L>
typename L::I ComposeChannel(const ComposedAlpha<L>& alpha, typename L::F weight, typename L::I inC,
                             typename L::I prevC) {
    return Min(ComposeChannelUnheld(alpha, weight, inC, prevC), typename L::I(255));
}

// The compositing step to the pixel word: the channels are held to 255 as they are packed.
template <class L>
typename L::I ComposeWord(const Rgba<L>& prev, const Rgba<L>& in) {
    const ComposedAlpha<L> alpha = ComposeAlpha<L>(prev.a, in.a);
    const typename L::F weight = ComposeWeight<L>(alpha.k, prev.a);
    return PackSaturated(ComposeChannelUnheld(alpha, weight, in.r, prev.r),
                         ComposeChannelUnheld(alpha, weight, in.g, prev.g),
                         ComposeChannelUnheld(alpha, weight, in.b, prev.b), alpha.outA);
}

template <class L>
typename L::I Normal(typename L::I prevWord, typename L::I inWord) {
    return ComposeWord<L>(Unpack<L>(prevWord), Unpack<L>(inWord));
}

// ---- Blend frame ------------------------------------------------------------------------------
//
// A canvas pixel is clear when the squared length of its colour/255 is below 1e-5 squared. The
// smallest non-zero square, (1/255)^2, is far above that, so the test is exactly "all four bytes
// are zero", one compare of the word.
template <class L>
typename L::M IsClear(typename L::I prevWord) {
    return prevWord == typename L::I(0);
}

// The frame of every mode but Normal (pixcomp/abi.h, Blend modes). Rule::Apply<L>(prev, in)
// returns the blend colour with any alpha; the frame replaces it by in.a, and the clear test picks
// the layer word itself in the lanes where it holds.
template <class L, class Rule>
typename L::I Blend(typename L::I prevWord, typename L::I inWord) {
    const Rgba<L> prev = Unpack<L>(prevWord);
    const Rgba<L> in = Unpack<L>(inWord);
    Rgba<L> blendColor = Rule::template Apply<L>(prev, in);
    blendColor.a = in.a;
    return Select(IsClear<L>(prevWord), inWord, ComposeWord<L>(prev, blendColor));
}

// ---- 8-bit helpers ----------------------------------------------------------------------------

// a * b / 255 rounded to nearest: with t = a * b + 128, (t + (t >> 8)) >> 8 is the exact rounded
// quotient for every product of two bytes (an exact half never occurs).
template <class I>
I MultiplyUnsignedByte(I valA, I valB) {
    const I t = valA * valB + I(128);
    return ShiftRight(t + ShiftRight(t, 8), 8);
}

template <class I>
I ScreenUnsignedByte(I valA, I valB) {
    return valA + valB - MultiplyUnsignedByte(valA, valB);
}

// floor(a * 255 / b) for b >= 1, low byte. The single-precision quotient of the exact integers
// n = a * 255 <= 65025 and b is correctly rounded; when n / b is not an integer it lies at least
// 1/b below the next integer, while half an ulp of a value below 65025 / b is under 0.008 / b, so
// truncating the float quotient gives the integer quotient. This runs at any lane width, where
// AVX2 has no integer division.
template <class I>
I DivideUnsignedByte(I valA, I valB) {
    return TruncToInt(ToFloat(valA * I(255)) / ToFloat(valB)) & I(255);
}

}  // namespace pixcomp::blend

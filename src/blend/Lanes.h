// Lane types: the blend rules are written once as templates over a lane family and run either on
// one pixel (Scalar), on eight pixels at a time (Avx2) or, in the code built for AVX-512, on
// sixteen (Avx512, Lanes16.h). Every family executes the same IEEE single-precision and 32-bit
// integer operations in the same order, so they give the same bits.
//
// A family L provides L::F (float lanes), L::I (signed 32-bit lanes) and L::M (lane masks), and the
// free functions below for each. Integer lanes always hold small non-negative values or pixel
// words; shifts right are logical so that a pixel word with a high alpha stays positive.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace pixcomp::blend {

// ---- One lane ---------------------------------------------------------------------------------

struct Scalar {
    using F = float;
    using I = int32_t;
    using M = bool;
    static constexpr int kWidth = 1;
};

inline float ToFloat(int32_t value) { return static_cast<float>(value); }

// Truncation toward zero with the processor's conversion semantics: NaN and values outside the
// 32-bit range give INT32_MIN, whose low byte is 0. A C++ cast would be undefined there.
inline int32_t TruncToInt(float value) { return _mm_cvttss_si32(_mm_set_ss(value)); }

// Rounding to nearest with ties to even by an explicit rounding mode, so that the caller's MXCSR
// rounding state never changes a result. Out-of-range and NaN give INT32_MIN as above.
inline int32_t RoundToInt(float value) {
    const __m128 rounded = _mm_round_ss(_mm_setzero_ps(), _mm_set_ss(value),
                                        _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    return _mm_cvttss_si32(rounded);
}

// Truncation toward zero kept in float: the same value as ToFloat(TruncToInt(value)) wherever
// the truncation fits in 32 bits, in one rounding instead of two conversions.
inline float TruncToFloat(float value) {
    return _mm_cvtss_f32(
        _mm_round_ss(_mm_setzero_ps(), _mm_set_ss(value), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
}

inline float Sqrt(float value) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(value))); }

inline int32_t ShiftRight(int32_t value, int bits) {
    return static_cast<int32_t>(static_cast<uint32_t>(value) >> bits);
}
inline int32_t ShiftLeft(int32_t value, int bits) {
    return static_cast<int32_t>(static_cast<uint32_t>(value) << bits);
}

inline float Select(bool mask, float ifTrue, float ifFalse) { return mask ? ifTrue : ifFalse; }
inline int32_t Select(bool mask, int32_t ifTrue, int32_t ifFalse) {
    return mask ? ifTrue : ifFalse;
}

inline bool Any(bool mask) { return mask; }

// The processor's maximum: a when a > b, otherwise b (so b when either is NaN), at both widths.
inline float Max(float a, float b) {
    return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(a), _mm_set_ss(b)));
}

inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// ---- Eight lanes (AVX2) -----------------------------------------------------------------------

// Constants convert implicitly, so a rule reads `1.0f - x` at either width.
struct F8 {
    __m256 v;
    F8() = default;
    F8(__m256 value) : v(value) {}
    F8(float value) : v(_mm256_set1_ps(value)) {}
};
struct I8 {
    __m256i v;
    I8() = default;
    I8(__m256i value) : v(value) {}
    I8(int32_t value) : v(_mm256_set1_epi32(value)) {}
};
// A mask lane is all ones or all zeros; kept as integer bits so it serves floats and integers.
struct M8 {
    __m256i v;
};

struct Avx2 {
    using F = F8;
    using I = I8;
    using M = M8;
    static constexpr int kWidth = 8;
    static constexpr bool kMaskedTail = false;  // a row's tail goes one lane at a time
    static I8 Load(const void* words) {
        return {_mm256_loadu_si256(static_cast<const __m256i*>(words))};
    }
    static void Store(void* words, I8 value) {
        _mm256_storeu_si256(static_cast<__m256i*>(words), value.v);
    }
};

inline F8 operator+(F8 a, F8 b) { return {_mm256_add_ps(a.v, b.v)}; }
inline F8 operator-(F8 a, F8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline F8 operator*(F8 a, F8 b) { return {_mm256_mul_ps(a.v, b.v)}; }
inline F8 operator/(F8 a, F8 b) { return {_mm256_div_ps(a.v, b.v)}; }

// Ordered, non-signalling comparisons: false when either side is NaN, as the scalar operators.
inline M8 operator<(F8 a, F8 b) {
    return {_mm256_castps_si256(_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ))};
}
inline M8 operator<=(F8 a, F8 b) {
    return {_mm256_castps_si256(_mm256_cmp_ps(a.v, b.v, _CMP_LE_OQ))};
}
inline M8 operator>(F8 a, F8 b) {
    return {_mm256_castps_si256(_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ))};
}
inline M8 operator>=(F8 a, F8 b) {
    return {_mm256_castps_si256(_mm256_cmp_ps(a.v, b.v, _CMP_GE_OQ))};
}

inline I8 operator+(I8 a, I8 b) { return {_mm256_add_epi32(a.v, b.v)}; }
inline I8 operator-(I8 a, I8 b) { return {_mm256_sub_epi32(a.v, b.v)}; }
inline I8 operator*(I8 a, I8 b) { return {_mm256_mullo_epi32(a.v, b.v)}; }
inline I8 operator&(I8 a, I8 b) { return {_mm256_and_si256(a.v, b.v)}; }
inline I8 operator|(I8 a, I8 b) { return {_mm256_or_si256(a.v, b.v)}; }

inline M8 operator==(I8 a, I8 b) { return {_mm256_cmpeq_epi32(a.v, b.v)}; }
inline M8 operator!=(I8 a, I8 b) {
    return {_mm256_xor_si256(_mm256_cmpeq_epi32(a.v, b.v), _mm256_set1_epi32(-1))};
}
inline M8 operator>(I8 a, I8 b) { return {_mm256_cmpgt_epi32(a.v, b.v)}; }
inline M8 operator<(I8 a, I8 b) { return {_mm256_cmpgt_epi32(b.v, a.v)}; }
inline M8 operator>=(I8 a, I8 b) {
    return {_mm256_xor_si256(_mm256_cmpgt_epi32(b.v, a.v), _mm256_set1_epi32(-1))};
}
inline M8 operator<=(I8 a, I8 b) {
    return {_mm256_xor_si256(_mm256_cmpgt_epi32(a.v, b.v), _mm256_set1_epi32(-1))};
}

inline M8 operator&&(M8 a, M8 b) { return {_mm256_and_si256(a.v, b.v)}; }
inline M8 operator||(M8 a, M8 b) { return {_mm256_or_si256(a.v, b.v)}; }
inline M8 operator!(M8 a) { return {_mm256_xor_si256(a.v, _mm256_set1_epi32(-1))}; }

inline F8 ToFloat(I8 value) { return {_mm256_cvtepi32_ps(value.v)}; }
inline I8 TruncToInt(F8 value) { return {_mm256_cvttps_epi32(value.v)}; }
inline I8 RoundToInt(F8 value) {
    return {_mm256_cvttps_epi32(
        _mm256_round_ps(value.v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC))};
}
inline F8 TruncToFloat(F8 value) {
    return {_mm256_round_ps(value.v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC)};
}
inline F8 Sqrt(F8 value) { return {_mm256_sqrt_ps(value.v)}; }

inline I8 ShiftRight(I8 value, int bits) { return {_mm256_srli_epi32(value.v, bits)}; }
inline I8 ShiftLeft(I8 value, int bits) { return {_mm256_slli_epi32(value.v, bits)}; }

inline F8 Select(M8 mask, F8 ifTrue, F8 ifFalse) {
    return {_mm256_blendv_ps(ifFalse.v, ifTrue.v, _mm256_castsi256_ps(mask.v))};
}
inline I8 Select(M8 mask, I8 ifTrue, I8 ifFalse) {
    return {_mm256_blendv_epi8(ifFalse.v, ifTrue.v, mask.v)};
}

inline F8 Max(F8 a, F8 b) { return {_mm256_max_ps(a.v, b.v)}; }

inline I8 Min(I8 a, I8 b) { return {_mm256_min_epi32(a.v, b.v)}; }
inline I8 Max(I8 a, I8 b) { return {_mm256_max_epi32(a.v, b.v)}; }

inline bool All(M8 mask) { return _mm256_movemask_epi8(mask.v) == -1; }
inline bool Any(M8 mask) { return _mm256_movemask_epi8(mask.v) != 0; }

// Whether any lane of any of the masks is set: one test of their union.
template <int N>
bool AnyOf(const M8 (&masks)[N]) {
    __m256i any = masks[0].v;
    for (int i = 1; i < N; ++i) any = _mm256_or_si256(any, masks[i].v);
    return !_mm256_testz_si256(any, any);
}

// ---- Pixel words ------------------------------------------------------------------------------

// A Color32 as a little-endian word: r in bits 0-7, g 8-15, b 16-23, a 24-31.
inline int32_t ByteAt(int32_t pixel, int shift) { return ShiftRight(pixel, shift) & 255; }

// The same bytes in fewer instructions at eight lanes (the shift is a constant once inlined): the
// top byte needs no mask after its shift, and a middle byte moves to the bottom of its lane with
// one byte shuffle in place of a shift and a mask.
inline I8 ByteAt(I8 pixel, int shift) {
    if (shift == 0) return pixel & I8(255);
    if (shift == 24) return ShiftRight(pixel, 24);
    const char b = static_cast<char>(shift / 8);
    const char z = static_cast<char>(0x80);
    const __m256i pick = _mm256_setr_epi8(b, z, z, z, char(b + 4), z, z, z, char(b + 8), z, z, z,
                                          char(b + 12), z, z, z, b, z, z, z, char(b + 4), z, z, z,
                                          char(b + 8), z, z, z, char(b + 12), z, z, z);
    return {_mm256_shuffle_epi8(pixel.v, pick)};
}
template <class I>
I PackPixel(I r, I g, I b, I a) {
    return r | ShiftLeft(g, 8) | ShiftLeft(b, 16) | ShiftLeft(a, 24);
}

// A pixel word from channels of 0 and up, each held to 255 (the compositing step's colours can
// reach 509).
inline int32_t PackSaturated(int32_t r, int32_t g, int32_t b, int32_t a) {
    return PackPixel(Min(r, 255), Min(g, 255), Min(b, 255), Min(a, 255));
}

// The same with the processor's saturating packs, which hold each lane to 0..255 on the way to
// its byte: four instructions in place of three minimums, three shifts and three ors. The packs
// work within each 128-bit half and leave, per half, the r, g, b, a bytes of its four pixels one
// channel after the other; the shuffle interleaves them into pixel words.
inline I8 PackSaturated(I8 r, I8 g, I8 b, I8 a) {
    const __m256i rg = _mm256_packus_epi32(r.v, g.v);
    const __m256i ba = _mm256_packus_epi32(b.v, a.v);
    const __m256i bytes = _mm256_packus_epi16(rg, ba);
    const __m256i interleave =
        _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                         13, 2, 6, 10, 14, 3, 7, 11, 15);
    return {_mm256_shuffle_epi8(bytes, interleave)};
}

// Whether every lane's alpha is 255, is 0, and whether every word is 0: the strip tests.
inline bool AllAlphasAre255(I8 both) {
    return _mm256_testc_si256(both.v, I8(int32_t(0xFF000000u)).v);
}
inline bool AllAlphasAre0(I8 either) {
    return _mm256_testz_si256(either.v, I8(int32_t(0xFF000000u)).v);
}
inline bool AllZero(I8 either) { return _mm256_testz_si256(either.v, either.v); }

}  // namespace pixcomp::blend

// Code built with AVX-512 has the sixteen-lane family beside these.
#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512DQ__) && defined(__AVX512VL__)
#include "blend/Lanes16.h"
#endif

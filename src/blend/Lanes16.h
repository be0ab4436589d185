// Sixteen lanes (AVX-512: F, BW, DQ, VL), the same family of free functions as Lanes.h's eight,
// for the translation units built with those instructions alone (Lanes.h includes this header
// there). The operations are those of the eight-lane family lane for lane: the same IEEE single
// arithmetic, ordered non-signalling comparisons, conversions that truncate, and roundings by an
// explicit mode (vrndscaleps with the mode in its immediate is vroundps at this width), so both
// give the bits of one lane. Masks live in opmask registers.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace pixcomp::blend {

struct F16 {
    __m512 v;
    F16() = default;
    F16(__m512 value) : v(value) {}
    F16(float value) : v(_mm512_set1_ps(value)) {}
};
struct I16 {
    __m512i v;
    I16() = default;
    I16(__m512i value) : v(value) {}
    I16(int32_t value) : v(_mm512_set1_epi32(value)) {}
};
// One bit per lane.
struct M16 {
    __mmask16 v;
};

struct Avx512 {
    using F = F16;
    using I = I16;
    using M = M16;
    static constexpr int kWidth = 16;
    static I16 Load(const void* words) { return {_mm512_loadu_si512(words)}; }
    static void Store(void* words, I16 value) { _mm512_storeu_si512(words, value.v); }
    // The first `count` (0 to 16) words alone, the others read as 0 and left unwritten: masked
    // lanes touch no memory, so a row's tail is one group with no word past its end.
    static constexpr bool kMaskedTail = true;
    static __mmask16 First(int count) { return __mmask16((1u << count) - 1); }
    static I16 LoadFirst(const void* words, int count) {
        return {_mm512_maskz_loadu_epi32(First(count), words)};
    }
    static void StoreFirst(void* words, I16 value, int count) {
        _mm512_mask_storeu_epi32(words, First(count), value.v);
    }
};

inline F16 operator+(F16 a, F16 b) { return {_mm512_add_ps(a.v, b.v)}; }
inline F16 operator-(F16 a, F16 b) { return {_mm512_sub_ps(a.v, b.v)}; }
inline F16 operator*(F16 a, F16 b) { return {_mm512_mul_ps(a.v, b.v)}; }
inline F16 operator/(F16 a, F16 b) { return {_mm512_div_ps(a.v, b.v)}; }

inline M16 operator<(F16 a, F16 b) { return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_LT_OQ)}; }
inline M16 operator<=(F16 a, F16 b) { return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_LE_OQ)}; }
inline M16 operator>(F16 a, F16 b) { return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_GT_OQ)}; }
inline M16 operator>=(F16 a, F16 b) { return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_GE_OQ)}; }

inline I16 operator+(I16 a, I16 b) { return {_mm512_add_epi32(a.v, b.v)}; }
inline I16 operator-(I16 a, I16 b) { return {_mm512_sub_epi32(a.v, b.v)}; }
inline I16 operator*(I16 a, I16 b) { return {_mm512_mullo_epi32(a.v, b.v)}; }
inline I16 operator&(I16 a, I16 b) { return {_mm512_and_si512(a.v, b.v)}; }
inline I16 operator|(I16 a, I16 b) { return {_mm512_or_si512(a.v, b.v)}; }

inline M16 operator==(I16 a, I16 b) { return {_mm512_cmpeq_epi32_mask(a.v, b.v)}; }
inline M16 operator!=(I16 a, I16 b) { return {_mm512_cmpneq_epi32_mask(a.v, b.v)}; }
inline M16 operator>(I16 a, I16 b) { return {_mm512_cmpgt_epi32_mask(a.v, b.v)}; }
inline M16 operator<(I16 a, I16 b) { return {_mm512_cmplt_epi32_mask(a.v, b.v)}; }
inline M16 operator>=(I16 a, I16 b) { return {_mm512_cmpge_epi32_mask(a.v, b.v)}; }
inline M16 operator<=(I16 a, I16 b) { return {_mm512_cmple_epi32_mask(a.v, b.v)}; }

inline M16 operator&&(M16 a, M16 b) { return {_kand_mask16(a.v, b.v)}; }
inline M16 operator||(M16 a, M16 b) { return {_kor_mask16(a.v, b.v)}; }
inline M16 operator!(M16 a) { return {_knot_mask16(a.v)}; }

inline F16 ToFloat(I16 value) { return {_mm512_cvtepi32_ps(value.v)}; }
inline I16 TruncToInt(F16 value) { return {_mm512_cvttps_epi32(value.v)}; }
inline I16 RoundToInt(F16 value) {
    return {_mm512_cvttps_epi32(
        _mm512_roundscale_ps(value.v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC))};
}
inline F16 TruncToFloat(F16 value) {
    return {_mm512_roundscale_ps(value.v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC)};
}
inline F16 Sqrt(F16 value) { return {_mm512_sqrt_ps(value.v)}; }

inline I16 ShiftRight(I16 value, int bits) { return {_mm512_srli_epi32(value.v, bits)}; }
inline I16 ShiftLeft(I16 value, int bits) { return {_mm512_slli_epi32(value.v, bits)}; }

inline F16 Select(M16 mask, F16 ifTrue, F16 ifFalse) {
    return {_mm512_mask_blend_ps(mask.v, ifFalse.v, ifTrue.v)};
}
inline I16 Select(M16 mask, I16 ifTrue, I16 ifFalse) {
    return {_mm512_mask_blend_epi32(mask.v, ifFalse.v, ifTrue.v)};
}

inline F16 Max(F16 a, F16 b) { return {_mm512_max_ps(a.v, b.v)}; }

inline I16 Min(I16 a, I16 b) { return {_mm512_min_epi32(a.v, b.v)}; }
inline I16 Max(I16 a, I16 b) { return {_mm512_max_epi32(a.v, b.v)}; }

inline bool All(M16 mask) { return mask.v == 0xFFFF; }
inline bool Any(M16 mask) { return mask.v != 0; }
template <int N>
bool AnyOf(const M16 (&masks)[N]) {
    __mmask16 any = masks[0].v;
    for (int i = 1; i < N; ++i) any = _kor_mask16(any, masks[i].v);
    return any != 0;
}

// ---- Pixel words ------------------------------------------------------------------------------

// As the eight-lane ByteAt: the byte shuffle works within each 128-bit quarter, four pixels each.
inline I16 ByteAt(I16 pixel, int shift) {
    if (shift == 0) return pixel & I16(255);
    if (shift == 24) return ShiftRight(pixel, 24);
    const char b = static_cast<char>(shift / 8);
    const char z = static_cast<char>(0x80);
    const __m128i quarter = _mm_setr_epi8(b, z, z, z, char(b + 4), z, z, z, char(b + 8), z, z, z,
                                          char(b + 12), z, z, z);
    return {_mm512_shuffle_epi8(pixel.v, _mm512_broadcast_i32x4(quarter))};
}

// As the eight-lane PackSaturated: the packs and the shuffle work within each 128-bit quarter,
// which holds four pixels' lanes in and four pixel words out, in order.
inline I16 PackSaturated(I16 r, I16 g, I16 b, I16 a) {
    const __m512i rg = _mm512_packus_epi32(r.v, g.v);
    const __m512i ba = _mm512_packus_epi32(b.v, a.v);
    const __m512i bytes = _mm512_packus_epi16(rg, ba);
    const __m128i interleave = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    return {_mm512_shuffle_epi8(bytes, _mm512_broadcast_i32x4(interleave))};
}

// Whether every lane's alpha is 255, is 0, and whether every word is 0: the strip tests.
inline bool AllAlphasAre255(I16 both) {
    const __m512i alpha = _mm512_set1_epi32(int32_t(0xFF000000u));
    return _mm512_cmpeq_epi32_mask(_mm512_and_si512(both.v, alpha), alpha) == 0xFFFF;
}
inline bool AllAlphasAre0(I16 either) {
    return _mm512_test_epi32_mask(either.v, _mm512_set1_epi32(int32_t(0xFF000000u))) == 0;
}
inline bool AllZero(I16 either) { return _mm512_test_epi32_mask(either.v, either.v) == 0; }

}  // namespace pixcomp::blend

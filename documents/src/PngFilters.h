// PNG's five row filters for 4-byte pixels, both ways. A filtered byte is the pixel byte minus a
// prediction from its left neighbour a, the byte above b and the one above-left c (all 0 outside
// the image), modulo 256: None predicts 0, Sub a, Up b, Average floor((a + b) / 2), Paeth
// whichever of a, b, c is nearest to a + b - c (ties to a, then b).
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace pixcomp::documents::png_filters {

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };
constexpr int kFilters = 5;
constexpr size_t kPixelBytes = 4;

inline uint8_t PaethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

inline uint8_t Prediction(Filter filter, int a, int b, int c) {
    switch (filter) {
        case kSub:
            return uint8_t(a);
        case kUp:
            return uint8_t(b);
        case kAverage:
            return uint8_t((a + b) / 2);
        case kPaeth:
            return PaethPredictor(a, b, c);
        default:
            return 0;
    }
}

// ---- Decoding -------------------------------------------------------------------------------
// `out` may lie at or before `in` in the same buffer (the reader unfilters in place, each row
// moving to its final place): every step reads its input bytes before it stores its output, and
// an output byte never lands on input not yet read. `above` is the previous output row, or
// nullptr for the first row.

inline void UnfilterUp(const uint8_t* in, const uint8_t* above, uint8_t* out, size_t bytes) {
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i sum =
            _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), sum);
    }
    for (; i < bytes; ++i) out[i] = uint8_t(in[i] + above[i]);
}

inline void UnfilterNone(const uint8_t* in, uint8_t* out, size_t bytes) {
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
    }
    for (; i < bytes; ++i) out[i] = in[i];
}

inline __m128i LoadPixel(const uint8_t* bytes) {
    int32_t word;
    __builtin_memcpy(&word, bytes, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), _mm_setzero_si128());
}

inline void StorePixel(uint8_t* bytes, __m128i lanes) {
    const int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(lanes, lanes));
    __builtin_memcpy(bytes, &word, 4);
}

inline bool AllZero(__m128i lanes) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(lanes, _mm_setzero_si128())) == 0xFFFF;
}

inline __m128i Load16(const uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// Clear stretches, common in layers, skip the pixel-by-pixel chain: where the left pixel, the
// bytes above (and above-left) and the filtered bytes are all 0, every prediction below is 0 and
// so is every pixel, for four pixels at a time. Returns how many bytes from `i` it wrote.
inline size_t ClearRun(const uint8_t* in, const uint8_t* above, uint8_t* out, size_t i,
                       size_t bytes, __m128i a, __m128i c) {
    size_t run = 0;
    if (!AllZero(_mm_or_si128(a, c))) return 0;
    while (i + run + 16 <= bytes && AllZero(Load16(in + i + run)) &&
           (above == nullptr || AllZero(Load16(above + i + run)))) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + run), _mm_setzero_si128());
        run += 16;
    }
    return run;
}

// Sub, Average and Paeth run pixel after pixel, each channel in a 16-bit lane.
inline void UnfilterSub(const uint8_t* in, uint8_t* out, size_t bytes) {
    __m128i a = _mm_setzero_si128();
    const __m128i mask = _mm_set1_epi16(0xFF);
    for (size_t i = 0; i < bytes; i += kPixelBytes) {
        i += ClearRun(in, nullptr, out, i, bytes, a, _mm_setzero_si128());
        if (i >= bytes) break;
        a = _mm_and_si128(_mm_add_epi16(LoadPixel(in + i), a), mask);
        StorePixel(out + i, a);
    }
}

inline void UnfilterAverage(const uint8_t* in, const uint8_t* above, uint8_t* out, size_t bytes) {
    __m128i a = _mm_setzero_si128();
    const __m128i mask = _mm_set1_epi16(0xFF);
    for (size_t i = 0; i < bytes; i += kPixelBytes) {
        i += ClearRun(in, above, out, i, bytes, a, _mm_setzero_si128());
        if (i >= bytes) break;
        const __m128i b = above != nullptr ? LoadPixel(above + i) : _mm_setzero_si128();
        const __m128i mean = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
        a = _mm_and_si128(_mm_add_epi16(LoadPixel(in + i), mean), mask);
        StorePixel(out + i, a);
    }
}

inline __m128i Absolute(__m128i x) {
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

// Paeth's choice as selects: with p = a + b - c, |p - a| = |b - c|, |p - b| = |a - c| and
// |p - c| = |a + b - 2c|.
inline void UnfilterPaeth(const uint8_t* in, const uint8_t* above, uint8_t* out, size_t bytes) {
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    const __m128i mask = _mm_set1_epi16(0xFF);
    for (size_t i = 0; i < bytes; i += kPixelBytes) {
        const size_t run = ClearRun(in, above, out, i, bytes, a, c);
        // After a clear run, the pixel above-left is the run's last above, which was 0.
        i += run;
        if (i >= bytes) break;
        const __m128i b = LoadPixel(above + i);
        const __m128i pa = Absolute(_mm_sub_epi16(b, c));
        const __m128i pb = Absolute(_mm_sub_epi16(a, c));
        const __m128i pc = Absolute(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
        // a when pa <= pb and pa <= pc; else b when pb <= pc; else c.
        const __m128i takeA = _mm_andnot_si128(
            _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), _mm_set1_epi16(-1));
        const __m128i takeB = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), _mm_set1_epi16(-1));
        const __m128i bOrC = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, c));
        const __m128i predicted =
            _mm_or_si128(_mm_and_si128(takeA, a), _mm_andnot_si128(takeA, bOrC));
        c = b;
        a = _mm_and_si128(_mm_add_epi16(LoadPixel(in + i), predicted), mask);
        StorePixel(out + i, a);
    }
}

// One row back to its pixels; false for a filter byte PNG does not define. The first row's Up
// and Paeth predict from zeros, which makes them None and Sub.
inline bool UnfilterRow(uint8_t filter, const uint8_t* in, const uint8_t* above, uint8_t* out,
                        size_t bytes) {
    switch (filter) {
        case kNone:
            UnfilterNone(in, out, bytes);
            return true;
        case kSub:
            UnfilterSub(in, out, bytes);
            return true;
        case kUp:
            if (above == nullptr)
                UnfilterNone(in, out, bytes);
            else
                UnfilterUp(in, above, out, bytes);
            return true;
        case kAverage:
            UnfilterAverage(in, above, out, bytes);
            return true;
        case kPaeth:
            if (above == nullptr)
                UnfilterSub(in, out, bytes);
            else
                UnfilterPaeth(in, above, out, bytes);
            return true;
        default:
            return false;
    }
}

}  // namespace pixcomp::documents::png_filters

// The merge's inner loop: one row run of layer pixels blended onto the same number of consecutive
// canvas pixels, eight at a time with AVX2 and the tail one at a time, through the same mode
// kernel at both widths. A row kernel is chosen once per layer, so no call is made per pixel.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstdint>

#include "blend/BlendCore.h"
#include "blend/BlendRules.h"
#include "blend/Lanes.h"
#include "pixcomp/abi.h"

namespace pixcomp::merge {

using lanes::Avx2;
using lanes::I8;
using lanes::Scalar;

// A blend mode as a kernel over any lane family: Normal alone, or a rule inside the blend frame.
struct NormalMode {
    static constexpr bool kFramed = false;
    template <class L>
    static typename L::I Apply(typename L::I prevWord, typename L::I inWord) {
        return blend::Normal<L>(prevWord, inWord);
    }
};

template <class Rule>
struct FramedMode {
    static constexpr bool kFramed = true;
    template <class L>
    static typename L::I Apply(typename L::I prevWord, typename L::I inWord) {
        return blend::Blend<L, Rule>(prevWord, inWord);
    }
    template <class L>
    static blend::Rgba<L> Color(const blend::Rgba<L>& prev, const blend::Rgba<L>& in) {
        return Rule::template Apply<L>(prev, in);
    }
};

// Eight pixels. Pixel art is mostly whole runs of opaque or of clear layer pixels, where the
// compositing step collapses to a copy; the shortcuts below give exactly its bytes:
//  - layer alpha 255: ia = 1, k = 0, O.a = 255, s = 1 and w = 0, so every channel is the blend
//    colour's own (the layer pixel itself for Normal, unless the frame's clear test applies);
//  - layer alpha 0 over a canvas alpha of 255: k = 1, O.a = 255, s = 1 and w = 1, so every
//    channel is the canvas pixel's; over a canvas pixel of all zeros Normal gives zeros and the
//    framed modes the layer pixel.
template <class Mode>
I8 BlendEight(I8 prevWord, I8 inWord) {
    const I8 inA = lanes::ShiftRight(inWord, 24);
    const auto prevClear = prevWord == I8(0);
    if (lanes::All(inA == I8(255))) {
        if constexpr (!Mode::kFramed) {
            return inWord;
        } else {
            blend::Rgba<Avx2> color = Mode::template Color<Avx2>(blend::Unpack<Avx2>(prevWord),
                                                                 blend::Unpack<Avx2>(inWord));
            color.a = I8(255);
            return lanes::Select(prevClear, inWord, blend::Pack(color));
        }
    }
    const auto prevOpaque = lanes::ShiftRight(prevWord, 24) == I8(255);
    if (lanes::All(inA == I8(0)) && lanes::All(prevOpaque || prevClear)) {
        if constexpr (!Mode::kFramed) {
            return prevWord;
        } else {
            return lanes::Select(prevClear, inWord, prevWord);
        }
    }
    return Mode::template Apply<Avx2>(prevWord, inWord);
}

inline int32_t LoadWord(const Color32* pixel) {
    int32_t word;
    __builtin_memcpy(&word, pixel, sizeof word);
    return word;
}

inline void StoreWord(Color32* pixel, int32_t word) { __builtin_memcpy(pixel, &word, sizeof word); }

// Blends layer[0..count) onto canvas[0..count), pixel by pixel in increasing order.
template <class Mode>
[[gnu::flatten]] void BlendRun(const Color32* layer, Color32* canvas, int32_t count) {
    int32_t i = 0;
    for (; i + Avx2::kWidth <= count; i += Avx2::kWidth) {
        auto* canvasLanes = reinterpret_cast<__m256i*>(canvas + i);
        const I8 prevWord{_mm256_loadu_si256(canvasLanes)};
        const I8 inWord{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(layer + i))};
        _mm256_storeu_si256(canvasLanes, BlendEight<Mode>(prevWord, inWord).v);
    }
    for (; i < count; ++i) {
        StoreWord(canvas + i,
                  Mode::template Apply<Scalar>(LoadWord(canvas + i), LoadWord(layer + i)));
    }
}

using RowKernel = void (*)(const Color32* layer, Color32* canvas, int32_t count);

template <class... Rules>
constexpr std::array<RowKernel, sizeof...(Rules) + 1> MakeRowKernels(blend::RuleList<Rules...>) {
    return {&BlendRun<NormalMode>, &BlendRun<FramedMode<Rules>>...};
}

// Index 0 is Normal, index v the row kernel of BlendModes value v.
inline constexpr std::array<RowKernel, BlendModes_Count> kRowKernels =
    MakeRowKernels(blend::ModeRules{});

// Values outside 1..18 blend as Normal, as for blend::KernelFor.
inline RowKernel RowKernelFor(int32_t mode) { return kRowKernels[blend::ModeSlot(mode)]; }

}  // namespace pixcomp::merge

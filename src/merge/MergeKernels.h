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

using blend::Avx2;
using blend::I8;
using blend::Scalar;

// Eight pixels, decided lane by lane. Pixel art is mostly runs of opaque or of clear layer pixels,
// where the compositing step collapses to a copy; these cases give exactly its bytes:
//  - layer alpha 255: ia = 1, k = 0, O.a = 255, s = 1 and w = 0, so every channel is the blend
//    colour's own (the layer pixel itself for Normal, unless the frame's clear test applies);
//  - layer alpha 0 over a canvas alpha of 255: k = 1, O.a = 255, s = 1 and w = 1, so every
//    channel is the canvas pixel's; over a canvas pixel of all zeros Normal gives zeros and the
//    framed modes the layer pixel.
// A group whose lanes all fall in these cases, in any mix (sprite edges, sprites not aligned to
// eight), is a select of the two words and, where the layer is opaque, the mode's colour rule;
// only the other groups run the whole kernel. A group that leaves the canvas as it is is not
// stored, so the canvas lines that a layer does not change stay clean.
struct Group {
    I8 inWord;
    Color32* canvas;

    I8 Load() const { return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(canvas))}; }
    void Store(I8 word) const { _mm256_storeu_si256(reinterpret_cast<__m256i*>(canvas), word.v); }
    void StoreChanged(I8 prevWord, I8 outWord) const {
        if (!blend::All(outWord == prevWord)) Store(outWord);
    }
};

inline blend::M8 IsOpaque(I8 word) { return blend::ShiftRight(word, 24) == I8(255); }
inline blend::M8 IsTransparent(I8 word) { return blend::ShiftRight(word, 24) == I8(0); }

inline void BlendNormalGroup(const Group& group) {
    const auto inOpaque = IsOpaque(group.inWord);
    // Opaque layer pixels replace the canvas whatever it holds: no need to read it.
    if (blend::All(inOpaque)) return group.Store(group.inWord);
    const I8 prevWord = group.Load();
    const auto inClear = IsTransparent(group.inWord);
    // A layer alpha strictly between 0 and 255 in any lane rules out both shortcuts, so
    // random-alpha content is spared the canvas tests.
    if (blend::All(inOpaque || inClear)) {
        const auto keep = inClear && (IsOpaque(prevWord) || prevWord == I8(0));
        if (blend::All(keep)) return;
        if (blend::All(keep || inOpaque)) {
            return group.Store(blend::Select(inOpaque, group.inWord, prevWord));
        }
    }
    group.Store(blend::Normal<Avx2>(prevWord, group.inWord));
}

template <class Rule>
void BlendFramedGroup(const Group& group) {
    const I8 prevWord = group.Load();
    const auto prevClear = blend::IsClear<Avx2>(prevWord);
    // Lanes that need no colour rule: a clear canvas pixel takes the layer pixel, a clear layer
    // pixel leaves an opaque canvas pixel as it is.
    const auto copy = prevClear || (IsTransparent(group.inWord) && IsOpaque(prevWord));
    const I8 copied = blend::Select(prevClear, group.inWord, prevWord);
    if (blend::All(copy)) return group.StoreChanged(prevWord, copied);
    const auto inOpaque = IsOpaque(group.inWord);
    if (blend::All(copy || inOpaque)) {
        blend::Rgba<Avx2> color = Rule::template Apply<Avx2>(blend::Unpack<Avx2>(prevWord),
                                                             blend::Unpack<Avx2>(group.inWord));
        color.a = I8(255);
        return group.Store(blend::Select(copy, copied, blend::Pack(color)));
    }
    group.Store(blend::Blend<Avx2, Rule>(prevWord, group.inWord));
}

// A blend mode as a kernel over any lane family: Normal alone, or a rule inside the blend frame.
struct NormalMode {
    static void BlendGroup(const Group& group) { BlendNormalGroup(group); }
    template <class L>
    static typename L::I Apply(typename L::I prevWord, typename L::I inWord) {
        return blend::Normal<L>(prevWord, inWord);
    }
};

template <class Rule>
struct FramedMode {
    static void BlendGroup(const Group& group) { BlendFramedGroup<Rule>(group); }
    template <class L>
    static typename L::I Apply(typename L::I prevWord, typename L::I inWord) {
        return blend::Blend<L, Rule>(prevWord, inWord);
    }
};

inline int32_t LoadWord(const Color32* pixel) {
    int32_t word;
    __builtin_memcpy(&word, pixel, sizeof word);
    return word;
}

inline void StoreWord(Color32* pixel, int32_t word) { __builtin_memcpy(pixel, &word, sizeof word); }

// Blends layer[0..count) onto canvas[0..count), pixel by pixel in increasing order.
template <class Mode>
[[gnu::always_inline]] inline void BlendRun(const Color32* layer, Color32* canvas, int32_t count) {
    int32_t i = 0;
    for (; i + Avx2::kWidth <= count; i += Avx2::kWidth) {
        const I8 inWord{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(layer + i))};
        Mode::BlendGroup(Group{inWord, canvas + i});
    }
    for (; i < count; ++i) {
        StoreWord(canvas + i,
                  Mode::template Apply<Scalar>(LoadWord(canvas + i), LoadWord(layer + i)));
    }
}

// Runs of equal length, evenly spaced in the layer and in the canvas: `rows` runs of `count`
// pixels, each the next `layerStep` pixels on in the layer and `canvasStep` on in the canvas.
struct Runs {
    int32_t count;
    int32_t rows;
    int64_t layerStep;
    int64_t canvasStep;
};

inline Runs OneRun(int32_t count) { return {count, 1, 0, 0}; }

// Blends the runs one after the other. A whole layer is one call, so the kernel's set-up (its
// constants in registers) is made once per layer, not once per row.
template <class Mode>
[[gnu::flatten]] void BlendRuns(const Color32* layer, Color32* canvas, Runs runs) {
    for (int32_t row = 0; row < runs.rows; ++row) {
        BlendRun<Mode>(layer + row * runs.layerStep, canvas + row * runs.canvasStep, runs.count);
    }
}

using RowKernel = void (*)(const Color32* layer, Color32* canvas, Runs runs);

template <class... Rules>
constexpr std::array<RowKernel, sizeof...(Rules) + 1> MakeRowKernels(blend::RuleList<Rules...>) {
    return {&BlendRuns<NormalMode>, &BlendRuns<FramedMode<Rules>>...};
}

// Index 0 is Normal, index v the row kernel of BlendModes value v.
inline constexpr std::array<RowKernel, BlendModes_Count> kRowKernels =
    MakeRowKernels(blend::ModeRules{});

// Indexed as blend::KernelFor's table.
inline RowKernel RowKernelFor(int32_t mode) { return kRowKernels[blend::KernelIndex(mode)]; }

}  // namespace pixcomp::merge

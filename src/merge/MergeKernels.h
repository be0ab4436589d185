// The merge's inner loop: one row run of layer pixels blended onto the same number of consecutive
// canvas pixels, in strips of 32 where the layer allows, eight at a time with AVX2 otherwise and
// the tail one at a time, through the same mode kernel at every width. A row kernel is chosen
// once per layer, so no call is made per pixel.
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
using blend::M8;
using blend::Scalar;

// Eight pixels, decided lane by lane. Pixel art is mostly runs of opaque or of clear layer pixels,
// where the compositing step collapses:
//  - layer alpha 255: ia = 1, k = 0, O.a = 255, s = 1 and w = 0, so every channel is the blend
//    colour's own (the layer pixel itself for Normal, unless the frame's clear test applies);
//  - layer alpha 0: ia = 0 and k = 1, so O.a = P.a, w = P.a / 255, s = 255 / max(P.a, 1) and
//    O.c = trunc((w * P.c) * s), since 0 * I.c added to w * P.c leaves it exact: the result
//    depends on the canvas pixel alone (ClearLayerStep). Over a canvas alpha of 255 it is the
//    canvas pixel and over a canvas pixel of all zeros it is zeros (the framed modes take the
//    layer pixel there); over any other canvas pixel a channel may drop by one, so it is computed.
// A group whose lanes all fall in these cases, in any mix (sprite edges, sprites not aligned to
// eight), is a select of the words and, where they are needed, the clear-layer step and the
// mode's colour rule; only the other groups run the whole kernel. A group that leaves the canvas
// as it is is not stored, so the canvas lines that a layer does not change stay clean.
struct Group {
    I8 inWord;
    Color32* canvas;

    I8 Load() const;
    void Store(I8 word) const { _mm256_storeu_si256(reinterpret_cast<__m256i*>(canvas), word.v); }
    void StoreChanged(I8 prevWord, I8 outWord) const {
        if (!blend::All(outWord == prevWord)) Store(outWord);
    }
};

inline I8 LoadGroup(const Color32* pixels) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels))};
}

inline I8 Group::Load() const { return LoadGroup(canvas); }

inline M8 IsOpaque(I8 word) { return blend::ShiftRight(word, 24) == I8(255); }
inline M8 IsTransparent(I8 word) { return blend::ShiftRight(word, 24) == I8(0); }

// Canvas words that a clear layer pixel leaves as they are under Normal: alpha 255, or all zeros.
// Adding 2^31 - 1 sends 0 to 2^31 - 1 and 0xFF000000..0xFFFFFFFF to 2^31 - 2^24 - 1..2^31 - 2,
// the top 2^24 + 1 signed values, and every other word below them: one add and one compare.
inline M8 IsKeptUnderClear(I8 word) { return (word + I8(0x7FFFFFFF)) > I8(0x7EFFFFFE); }

// The compositing step for a layer pixel of alpha 0 over `prevWord`, the same bits as the whole
// step with one division instead of two: w = (1 * P.a) / 255 is a byte over 255, and af = P.a is
// already an integer, so O.a is P.a and s = 255 / max(P.a, 1).
template <class L>
typename L::I ClearLayerStep(typename L::I prevWord) {
    using F = typename L::F;
    const blend::Rgba<L> prev = blend::Unpack<L>(prevWord);
    const F prevA = blend::ToFloat(prev.a);
    const F weight = blend::ByteOver255(prevA);
    const F scale = F(255.0f) / blend::Max(prevA, F(1.0f));
    const auto channel = [&](typename L::I prevC) {
        return blend::TruncToInt((weight * blend::ToFloat(prevC)) * scale);
    };
    return blend::PackSaturated(channel(prev.r), channel(prev.g), channel(prev.b), prev.a);
}

// Each group kernel returns whether the group took the whole compositing step. Normal keeps the
// tests of its groups few and their constants those of the step, so that content with no
// shortcut (random alpha) pays little for them.
inline bool BlendNormalGroup(const Group& group) {
    const M8 inOpaque = IsOpaque(group.inWord);
    // Opaque layer pixels replace the canvas whatever it holds: no need to read it.
    if (blend::All(inOpaque)) {
        group.Store(group.inWord);
        return false;
    }
    const I8 prevWord = group.Load();
    const M8 inClear = IsTransparent(group.inWord);
    // A layer alpha strictly between 0 and 255 in any lane rules out every shortcut.
    if (blend::All(inOpaque || inClear)) {
        const M8 keep = inClear && IsKeptUnderClear(prevWord);
        if (blend::All(keep)) return false;
        if (blend::All(keep || inOpaque)) {
            group.Store(blend::Select(inOpaque, group.inWord, prevWord));
            return false;
        }
    }
    group.Store(blend::Normal<Avx2>(prevWord, group.inWord));
    return true;
}

template <class Rule>
bool BlendFramedGroup(const Group& group) {
    const I8 prevWord = group.Load();
    const M8 prevClear = blend::IsClear<Avx2>(prevWord);
    const M8 inClear = IsTransparent(group.inWord);
    // Lanes that need no arithmetic: a clear canvas pixel takes the layer pixel, a clear layer
    // pixel leaves an opaque canvas pixel as it is.
    const M8 copy = prevClear || (inClear && IsOpaque(prevWord));
    const I8 copied = blend::Select(prevClear, group.inWord, prevWord);
    if (blend::All(copy)) {
        group.StoreChanged(prevWord, copied);
        return false;
    }
    const M8 inOpaque = IsOpaque(group.inWord);
    if (!blend::All(copy || inOpaque || inClear)) {
        group.Store(blend::Blend<Avx2, Rule>(prevWord, group.inWord));
        return true;
    }
    // The other clear layer lanes take the clear-layer step, the opaque ones the colour rule.
    I8 outWord = copied;
    if (!blend::All(copy || inOpaque)) {
        outWord = blend::Select(copy, copied, ClearLayerStep<Avx2>(prevWord));
    }
    const M8 ruled = inOpaque && !prevClear;
    if (blend::Any(ruled)) {
        blend::Rgba<Avx2> color = Rule::template Apply<Avx2>(blend::Unpack<Avx2>(prevWord),
                                                             blend::Unpack<Avx2>(group.inWord));
        color.a = I8(255);
        outWord = blend::Select(ruled, blend::Pack(color), outWord);
    }
    group.Store(outWord);
    return false;
}

// Four groups, decided together where their layer pixels agree. On pixel art most strips are
// wholly clear or wholly opaque, so one test of their layer words and one branch settle them:
// an opaque strip is the layer's words for Normal, with no canvas read; a clear strip changes
// only the canvas pixels that are neither opaque nor all zeros, which one more test of the
// canvas finds, and those take the clear-layer step. A strip that mixes is left to the group by
// group path, which the row walk keeps in one copy so that its constants stay in registers.
constexpr int32_t kStripGroups = 4;
constexpr int32_t kStripPixels = kStripGroups * Avx2::kWidth;

struct Strip {
    I8 inWords[kStripGroups];
    Color32* canvas;

    I8 Both() const {
        I8 both = inWords[0];
        for (int32_t g = 1; g < kStripGroups; ++g) both = both & inWords[g];
        return both;
    }
    I8 Either() const {
        I8 either = inWords[0];
        for (int32_t g = 1; g < kStripGroups; ++g) either = either | inWords[g];
        return either;
    }
    Color32* GroupCanvas(int32_t g) const { return canvas + g * Avx2::kWidth; }
};

inline Strip LoadStrip(const Color32* layer, Color32* canvas) {
    Strip strip;
    for (int32_t g = 0; g < kStripGroups; ++g)
        strip.inWords[g] = LoadGroup(layer + g * Avx2::kWidth);
    strip.canvas = canvas;
    return strip;
}

inline bool AllAlphasAre255(I8 both) {
    return _mm256_testc_si256(both.v, I8(int32_t(0xFF000000u)).v);
}
inline bool AllAlphasAre0(I8 either) {
    return _mm256_testz_si256(either.v, I8(int32_t(0xFF000000u)).v);
}

// A strip of clear layer pixels under Normal, or of all-zero layer words under any mode (a clear
// canvas pixel then takes zeros, which it holds): only the canvas pixels that are neither opaque
// nor all zeros change.
inline void BlendClearStrip(const Strip& strip) {
    I8 prevWords[kStripGroups];
    M8 changing[kStripGroups];
    I8 anyChanging = I8(0);
    for (int32_t g = 0; g < kStripGroups; ++g) {
        prevWords[g] = LoadGroup(strip.GroupCanvas(g));
        changing[g] = !IsKeptUnderClear(prevWords[g]);
        anyChanging = anyChanging | I8(changing[g].v);
    }
    if (_mm256_testz_si256(anyChanging.v, anyChanging.v)) return;
    for (int32_t g = 0; g < kStripGroups; ++g) {
        if (blend::Any(changing[g])) {
            Group{I8(0), strip.GroupCanvas(g)}.Store(ClearLayerStep<Avx2>(prevWords[g]));
        }
    }
}

// Each strip kernel returns whether it settled the strip; if not, its groups are still to be
// blended.
inline bool BlendNormalStrip(const Strip& strip) {
    if (AllAlphasAre255(strip.Both())) {
        for (int32_t g = 0; g < kStripGroups; ++g) {
            Group{strip.inWords[g], strip.GroupCanvas(g)}.Store(strip.inWords[g]);
        }
        return true;
    }
    if (!AllAlphasAre0(strip.Either())) return false;
    BlendClearStrip(strip);
    return true;
}

inline bool BlendFramedStrip(const Strip& strip) {
    const I8 either = strip.Either();
    if (!_mm256_testz_si256(either.v, either.v)) return false;
    BlendClearStrip(strip);
    return true;
}

// The kernel policy of a row kernel: how one blend mode treats a strip, a group of eight and a
// pixel of any lane family. Normal stands alone; every other mode is a rule inside the blend
// frame.
struct NormalPolicy {
    static bool BlendStrip(const Strip& strip) { return BlendNormalStrip(strip); }
    static bool BlendGroup(const Group& group) { return BlendNormalGroup(group); }
    template <class L>
    static typename L::I Apply(typename L::I prevWord, typename L::I inWord) {
        return blend::Normal<L>(prevWord, inWord);
    }
};

template <class Rule>
struct FramedPolicy {
    static bool BlendStrip(const Strip& strip) { return BlendFramedStrip(strip); }
    static bool BlendGroup(const Group& group) { return BlendFramedGroup<Rule>(group); }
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

// Blends layer[0..count) onto canvas[0..count), pixel by pixel in increasing order. After a strip
// whose every group took the whole step (random alpha) the next is likely alike, so its groups go
// untested as a strip; `busy` carries that from strip to strip and row to row. Any choice of path
// gives the same bytes.
template <class Policy>
[[gnu::always_inline]] inline void BlendRun(const Color32* layer, Color32* canvas, int32_t count,
                                            bool& busy) {
    int32_t i = 0;
    for (; i + kStripPixels <= count; i += kStripPixels) {
        if (!busy && Policy::BlendStrip(LoadStrip(layer + i, canvas + i))) continue;
        int32_t whole = 0;
        // One copy of the group kernel, not four, keeps its constants in registers.
#pragma GCC unroll 1
        for (int32_t j = i; j < i + kStripPixels; j += Avx2::kWidth) {
            whole += Policy::BlendGroup(Group{LoadGroup(layer + j), canvas + j});
        }
        busy = whole == kStripGroups;
    }
    for (; i + Avx2::kWidth <= count; i += Avx2::kWidth) {
        Policy::BlendGroup(Group{LoadGroup(layer + i), canvas + i});
    }
    for (; i < count; ++i) {
        StoreWord(canvas + i,
                  Policy::template Apply<Scalar>(LoadWord(canvas + i), LoadWord(layer + i)));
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
template <class Policy>
[[gnu::flatten]] void BlendRuns(const Color32* layer, Color32* canvas, Runs runs) {
    bool busy = false;
    for (int32_t row = 0; row < runs.rows; ++row) {
        BlendRun<Policy>(layer + row * runs.layerStep, canvas + row * runs.canvasStep, runs.count,
                         busy);
    }
}

using RowKernel = void (*)(const Color32* layer, Color32* canvas, Runs runs);

template <class... Rules>
constexpr std::array<RowKernel, sizeof...(Rules) + 1> MakeRowKernels(blend::RuleList<Rules...>) {
    return {&BlendRuns<NormalPolicy>, &BlendRuns<FramedPolicy<Rules>>...};
}

// Index 0 is Normal, index v the row kernel of BlendModes value v.
inline constexpr std::array<RowKernel, BlendModes_Count> kRowKernels =
    MakeRowKernels(blend::ModeRules{});

// Indexed as blend::KernelFor's table.
inline RowKernel RowKernelFor(int32_t mode) { return kRowKernels[blend::KernelIndex(mode)]; }

}  // namespace pixcomp::merge

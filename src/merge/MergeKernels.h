// The merge's inner loop: one row of layer pixels blended onto the same number of consecutive
// canvas pixels, in strips of 32 where the layer allows, eight at a time with AVX2 otherwise and
// the tail one at a time, through the same mode kernel at every width. A row kernel is chosen
// once per layer, so no call is made per pixel.
//
// Two words for two tests: a transparent pixel has alpha 0; a clear pixel is the all-zero word,
// the blend frame's clear test. Every clear pixel is transparent, not every transparent one is
// clear, and that is exactly where the frame's shortcuts differ from Normal's.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstdint>

#include "blend/BlendCore.h"
#include "blend/BlendRules.h"
#include "blend/Lanes.h"
#include "merge/PixelWords.h"
#include "pixcomp/abi.h"

namespace pixcomp::merge {

using blend::Avx2;
using blend::I8;
using blend::M8;
using blend::Scalar;

// Eight pixels, decided lane by lane. Pixel art is mostly long stretches of opaque or of
// transparent layer pixels, where the compositing step collapses:
//  - layer alpha 255: ia = 1, k = 0, O.a = 255, s = 1 and w = 0, so every channel is the blend
//    colour's own (the layer pixel itself for Normal, unless the frame's clear test applies);
//  - layer alpha 0: ia = 0 and k = 1, so O.a = P.a, w = P.a / 255, s = 255 / max(P.a, 1) and
//    O.c = trunc((w * P.c) * s), since 0 * I.c added to w * P.c leaves it exact: the result
//    depends on the canvas pixel alone (TransparentLayerStep). Over a canvas alpha of 255 it is
//    the canvas pixel and over a clear canvas pixel it is zeros (the framed modes take the layer
//    pixel there); over any other canvas pixel a channel may drop by one, so it is computed.
// A group whose lanes all fall in these cases, in any mix (sprite edges, sprites not aligned to
// eight), is a select of the words and, where they are needed, the transparent-layer step and the
// mode's colour rule; only the other groups take the whole kernel. A group that leaves the canvas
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

// Canvas words that a transparent layer pixel leaves as they are under Normal: alpha 255, or clear.
// Adding 2^31 - 1 sends 0 to 2^31 - 1 and 0xFF000000..0xFFFFFFFF to 2^31 - 2^24 - 1..2^31 - 2,
// the top 2^24 + 1 signed values, and every other word below them: one add and one compare.
inline M8 IsKeptUnderTransparent(I8 word) { return (word + I8(0x7FFFFFFF)) > I8(0x7EFFFFFE); }

// The compositing step for a layer pixel of alpha 0 over `prevWord`, the same bits as the whole
// step with one division instead of two: w = (1 * P.a) / 255 is a byte over 255, and af = P.a is
// already an integer, so O.a is P.a and s = 255 / max(P.a, 1).
template <class L>
typename L::I TransparentLayerStep(typename L::I prevWord) {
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

// Every group and strip kernel returns whether a shortcut settled its pixels. A group that no
// shortcut settles has taken the whole compositing step; a strip that none settles is still to be
// blended group by group. Normal keeps the tests of its groups few and their constants those of
// the step, so that content with no shortcut (random alpha) pays little for them.
inline bool BlendNormalGroup(const Group& group) {
    const M8 inOpaque = IsOpaque(group.inWord);
    // Opaque layer pixels replace the canvas whatever it holds: no need to read it.
    if (blend::All(inOpaque)) {
        group.Store(group.inWord);
        return true;
    }
    const I8 prevWord = group.Load();
    const M8 inTransparent = IsTransparent(group.inWord);
    // A layer alpha strictly between 0 and 255 in any lane rules out every shortcut.
    if (blend::All(inOpaque || inTransparent)) {
        const M8 keep = inTransparent && IsKeptUnderTransparent(prevWord);
        if (blend::All(keep)) return true;
        if (blend::All(keep || inOpaque)) {
            group.Store(blend::Select(inOpaque, group.inWord, prevWord));
            return true;
        }
    }
    group.Store(blend::Normal<Avx2>(prevWord, group.inWord));
    return false;
}

template <class Rule>
bool BlendFramedGroup(const Group& group) {
    const I8 prevWord = group.Load();
    const M8 prevClear = blend::IsClear<Avx2>(prevWord);
    const M8 inTransparent = IsTransparent(group.inWord);
    // Lanes that need no arithmetic: a clear canvas pixel takes the layer pixel, a transparent
    // layer pixel leaves an opaque canvas pixel as it is.
    const M8 copy = prevClear || (inTransparent && IsOpaque(prevWord));
    const I8 copied = blend::Select(prevClear, group.inWord, prevWord);
    if (blend::All(copy)) {
        group.StoreChanged(prevWord, copied);
        return true;
    }
    const M8 inOpaque = IsOpaque(group.inWord);
    if (!blend::All(copy || inOpaque || inTransparent)) {
        group.Store(blend::Blend<Avx2, Rule>(prevWord, group.inWord));
        return false;
    }
    // The other transparent layer lanes take the transparent-layer step, the opaque ones the
    // colour rule.
    I8 outWord = copied;
    if (!blend::All(copy || inOpaque)) {
        outWord = blend::Select(copy, copied, TransparentLayerStep<Avx2>(prevWord));
    }
    const M8 ruled = inOpaque && !prevClear;
    if (blend::Any(ruled)) {
        blend::Rgba<Avx2> color = Rule::template Apply<Avx2>(blend::Unpack<Avx2>(prevWord),
                                                             blend::Unpack<Avx2>(group.inWord));
        color.a = I8(255);
        outWord = blend::Select(ruled, blend::Pack(color), outWord);
    }
    group.Store(outWord);
    return true;
}

// Four groups, decided together where their layer pixels agree. On pixel art most strips are
// wholly transparent or wholly opaque, so one test of their layer words and one branch settle
// them: an opaque strip is the layer's words for Normal, with no canvas read; a transparent strip
// changes only the canvas pixels that are neither opaque nor clear, which one more test of the
// canvas finds, and those take the transparent-layer step. A strip that mixes is left to the group
// by group path, which the row walk keeps in one copy so that its constants stay in registers.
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

// A strip of transparent layer pixels under Normal, or of clear layer pixels under any mode (a
// clear canvas pixel then takes zeros, which it holds): only the canvas pixels that are neither
// opaque nor clear change.
//
// Most translucent canvas pixels are already fixed points of the transparent-layer step (a channel
// drops by at most one per step, and 92% of (alpha, channel) pairs stay), yet they take it again
// under every later transparent strip. A byte per canvas strip that remembers a fixed point spares
// that (0.34 fewer instructions per layer-pixel on 16 pixel-art layers in Normal), but every strip
// kernel then keeps the byte, and on the sprite stacks, whose canvas is soon opaque, the keeping
// costs more than it spares (0.18 more in Normal, 0.34 in Multiply); random alpha paid 2% more.
// So no such record is kept.
inline void BlendTransparentStrip(const Strip& strip) {
    I8 prevWords[kStripGroups];
    M8 changing[kStripGroups];
    I8 anyChanging = I8(0);
    for (int32_t g = 0; g < kStripGroups; ++g) {
        prevWords[g] = LoadGroup(strip.GroupCanvas(g));
        changing[g] = !IsKeptUnderTransparent(prevWords[g]);
        anyChanging = anyChanging | I8(changing[g].v);
    }
    if (_mm256_testz_si256(anyChanging.v, anyChanging.v)) return;
    for (int32_t g = 0; g < kStripGroups; ++g) {
        if (blend::Any(changing[g])) {
            Group{I8(0), strip.GroupCanvas(g)}.Store(TransparentLayerStep<Avx2>(prevWords[g]));
        }
    }
}

inline bool BlendNormalStrip(const Strip& strip) {
    if (AllAlphasAre255(strip.Both())) {
        for (int32_t g = 0; g < kStripGroups; ++g) {
            Group{strip.inWords[g], strip.GroupCanvas(g)}.Store(strip.inWords[g]);
        }
        return true;
    }
    if (!AllAlphasAre0(strip.Either())) return false;
    BlendTransparentStrip(strip);
    return true;
}

// Whether every canvas pixel under the strip is opaque, so that transparent layer pixels leave it
// as it is under any mode.
inline bool CanvasOpaque(const Strip& strip) {
    I8 both = LoadGroup(strip.GroupCanvas(0));
    for (int32_t g = 1; g < kStripGroups; ++g) both = both & LoadGroup(strip.GroupCanvas(g));
    return AllAlphasAre255(both);
}

inline bool BlendFramedStrip(const Strip& strip) {
    const I8 either = strip.Either();
    if (_mm256_testz_si256(either.v, either.v)) {
        BlendTransparentStrip(strip);
        return true;
    }
    // Transparent layer pixels that are not all clear (a coloured background, erased paint): once
    // a few layers lie on the canvas it is mostly opaque, and they then leave it as it is; any
    // other canvas strip is left to the groups.
    return AllAlphasAre0(either) && CanvasOpaque(strip);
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

// Blends layer[0..count) onto canvas[0..count), pixel by pixel in increasing order. After a strip
// where no group's shortcut applied (random alpha) the next is likely alike, so its groups go
// untested as a strip; `busy` carries that from strip to strip and row to row. Any choice of path
// gives the same bytes.
template <class Policy>
[[gnu::always_inline]] inline void BlendRow(const Color32* layer, Color32* canvas, int32_t count,
                                            bool& busy) {
    int32_t i = 0;
    for (; i + kStripPixels <= count; i += kStripPixels) {
        if (!busy && Policy::BlendStrip(LoadStrip(layer + i, canvas + i))) continue;
        int32_t settled = 0;
        // One copy of the group kernel, not four, keeps its constants in registers.
#pragma GCC unroll 1
        for (int32_t j = i; j < i + kStripPixels; j += Avx2::kWidth) {
            settled += Policy::BlendGroup(Group{LoadGroup(layer + j), canvas + j});
        }
        busy = settled == 0;
    }
    for (; i + Avx2::kWidth <= count; i += Avx2::kWidth) {
        Policy::BlendGroup(Group{LoadGroup(layer + i), canvas + i});
    }
    for (; i < count; ++i) {
        StoreWord(canvas + i,
                  Policy::template Apply<Scalar>(LoadWord(canvas + i), LoadWord(layer + i)));
    }
}

// A covered strip (Occlusion.h) is as wide as a kernel strip, though it lies on the canvas's
// grid, not the layer row's.
constexpr int32_t kCoverPixels = kStripPixels;

// The canvas strips that rows leave out, where a later layer covers them: canvas strip s of a
// row, columns [s * kCoverPixels, (s + 1) * kCoverPixels) for s < strips, is left out when its
// mark is above `mark`. The first row's marks are at `marks` and the highest of them at `rowTop`;
// each row on, both step `rowStep` canvas rows.
struct RowSkips {
    const uint8_t* marks;
    const uint8_t* rowTop;
    int32_t strips;
    int32_t rowStep;
    int32_t firstCol;  // the canvas column of the rows' first pixel
    uint8_t mark;
};

// Rows of equal length, evenly spaced in the layer and in the canvas: `rows` rows of `pixels`
// pixels, each the next `layerStep` pixels on in the layer and `canvasStep` on in the canvas,
// leaving out what `skips` names where it is set.
struct RowSet {
    int32_t pixels;
    int32_t rows;
    int64_t layerStep;
    int64_t canvasStep;
    const RowSkips* skips = nullptr;
};

inline RowSet OneRow(int32_t pixels) { return {pixels, 1, 0, 0}; }

// The end of the run of row `row` that starts at pixel `first`, before the next strip left out,
// and where the next run starts after it.
inline int32_t RunEnd(const RowSet& rows, int32_t row, int32_t first, int32_t& next) {
    next = rows.pixels;
    const RowSkips* skips = rows.skips;
    if (skips == nullptr || skips->rowTop[int64_t{row} * skips->rowStep] <= skips->mark) {
        return rows.pixels;
    }
    const uint8_t* marks = skips->marks + int64_t{row} * skips->rowStep * skips->strips;
    const int32_t endCol = skips->firstCol + rows.pixels;
    const int32_t stripsEnd = (endCol + kCoverPixels - 1) / kCoverPixels;
    const int32_t last = stripsEnd < skips->strips ? stripsEnd : skips->strips;
    for (int32_t s = (skips->firstCol + first) / kCoverPixels; s < last; ++s) {
        if (marks[s] <= skips->mark) continue;
        const int32_t skipFirst = s * kCoverPixels - skips->firstCol;
        const int32_t skipEnd = skipFirst + kCoverPixels;
        next = skipEnd < rows.pixels ? skipEnd : rows.pixels;
        return skipFirst > first ? skipFirst : first;
    }
    return rows.pixels;
}

// Blends the rows one after the other, each in its runs. A whole layer is one call, so the
// kernel's set-up (its constants in registers) is made once per layer, not once per row.
template <class Policy>
[[gnu::flatten]] void BlendRows(const Color32* layer, Color32* canvas, RowSet rows) {
    bool busy = false;
    for (int32_t row = 0; row < rows.rows; ++row) {
        const Color32* layerRow = layer + row * rows.layerStep;
        Color32* canvasRow = canvas + row * rows.canvasStep;
        for (int32_t first = 0, next; first < rows.pixels; first = next) {
            const int32_t end = RunEnd(rows, row, first, next);
            BlendRow<Policy>(layerRow + first, canvasRow + first, end - first, busy);
        }
    }
}

using RowKernel = void (*)(const Color32* layer, Color32* canvas, RowSet rows);

template <class... Rules>
constexpr std::array<RowKernel, sizeof...(Rules) + 1> MakeRowKernels(blend::RuleList<Rules...>) {
    return {&BlendRows<NormalPolicy>, &BlendRows<FramedPolicy<Rules>>...};
}

// Index 0 is Normal, index v the row kernel of BlendModes value v.
inline constexpr std::array<RowKernel, BlendModes_Count> kRowKernels =
    MakeRowKernels(blend::ModeRules{});

// Indexed as blend::KernelFor's table.
inline RowKernel RowKernelFor(int32_t mode) { return kRowKernels[blend::KernelIndex(mode)]; }

}  // namespace pixcomp::merge

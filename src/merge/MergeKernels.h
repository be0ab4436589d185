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

// Every group and strip kernel below is written once over the lane family L of its groups: Avx2,
// or Avx512 in the code built for it (RowKernels16.cpp). The comments speak of eight lanes; the
// decisions are lane by lane, so they hold at any width.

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
template <class L>
struct Group {
    using Lanes = L;
    using I = typename L::I;
    I inWord;
    Color32* canvas;

    I Load() const { return L::Load(canvas); }
    void Store(I word) const { L::Store(canvas, word); }
};

template <class L>
Group<L> LoadGroup(const Color32* layer, Color32* canvas) {
    return {L::Load(layer), canvas};
}

// The last `count` pixels of a row, fewer than a group, in a family with masked loads and stores:
// the lanes past them hold zeros and are never stored. Each lane's result depends on its own
// words alone, so the real lanes get the bits they get in a whole group.
template <class L>
struct TailGroup {
    using Lanes = L;
    using I = typename L::I;
    I inWord;
    Color32* canvas;
    int32_t count;

    I Load() const { return L::LoadFirst(canvas, count); }
    void Store(I word) const { L::StoreFirst(canvas, word, count); }
};

// Stores a group's words where they differ from the canvas's.
template <class G, class I>
void StoreChanged(const G& group, I prevWord, I outWord) {
    if (!blend::All(outWord == prevWord)) group.Store(outWord);
}

template <class I>
auto IsOpaque(I word) {
    return blend::ShiftRight(word, 24) == I(255);
}
template <class I>
auto IsTransparent(I word) {
    return blend::ShiftRight(word, 24) == I(0);
}

// Canvas words that a transparent layer pixel leaves as they are under Normal: alpha 255, or clear.
// Adding 2^31 - 1 sends 0 to 2^31 - 1 and 0xFF000000..0xFFFFFFFF to 2^31 - 2^24 - 1..2^31 - 2,
// the top 2^24 + 1 signed values, and every other word below them: one add and one compare.
template <class I>
auto IsKeptUnderTransparent(I word) {
    return (word + I(0x7FFFFFFF)) > I(0x7EFFFFFE);
}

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
template <class G, class L = typename G::Lanes>
bool BlendNormalGroup(const G& group) {
    const typename L::M inOpaque = IsOpaque(group.inWord);
    // Opaque layer pixels replace the canvas whatever it holds: no need to read it.
    if (blend::All(inOpaque)) {
        group.Store(group.inWord);
        return true;
    }
    const typename L::I prevWord = group.Load();
    const typename L::M inTransparent = IsTransparent(group.inWord);
    // A layer alpha strictly between 0 and 255 in any lane rules out every shortcut.
    if (blend::All(inOpaque || inTransparent)) {
        const typename L::M keep = inTransparent && IsKeptUnderTransparent(prevWord);
        if (blend::All(keep)) return true;
        if (blend::All(keep || inOpaque)) {
            group.Store(blend::Select(inOpaque, group.inWord, prevWord));
            return true;
        }
    }
    group.Store(blend::Normal<L>(prevWord, group.inWord));
    return false;
}

template <class Rule, class G, class L = typename G::Lanes>
bool BlendFramedGroup(const G& group) {
    using I = typename L::I;
    using M = typename L::M;
    const I prevWord = group.Load();
    const M prevClear = blend::IsClear<L>(prevWord);
    const M inTransparent = IsTransparent(group.inWord);
    // Lanes that need no arithmetic: a clear canvas pixel takes the layer pixel, a transparent
    // layer pixel leaves an opaque canvas pixel as it is.
    const M copy = prevClear || (inTransparent && IsOpaque(prevWord));
    const I copied = blend::Select(prevClear, group.inWord, prevWord);
    if (blend::All(copy)) {
        StoreChanged(group, prevWord, copied);
        return true;
    }
    const M inOpaque = IsOpaque(group.inWord);
    if (!blend::All(copy || inOpaque || inTransparent)) {
        group.Store(blend::Blend<L, Rule>(prevWord, group.inWord));
        return false;
    }
    // The other transparent layer lanes take the transparent-layer step, the opaque ones the
    // colour rule.
    I outWord = copied;
    if (!blend::All(copy || inOpaque)) {
        outWord = blend::Select(copy, copied, TransparentLayerStep<L>(prevWord));
    }
    const M ruled = inOpaque && !prevClear;
    if (blend::Any(ruled)) {
        blend::Rgba<L> color =
            Rule::template Apply<L>(blend::Unpack<L>(prevWord), blend::Unpack<L>(group.inWord));
        color.a = I(255);
        outWord = blend::Select(ruled, blend::Pack(color), outWord);
    }
    group.Store(outWord);
    return true;
}

// 32 pixels, four groups of eight (two of sixteen), decided together where their layer pixels
// agree. On pixel art most strips are wholly transparent or wholly opaque, so one test of their
// layer words and one branch settle them: an opaque strip is the layer's words for Normal, with no
// canvas read; a transparent strip changes only the canvas pixels that are neither opaque nor
// clear, which one more test of the canvas finds, and those take the transparent-layer step. A
// strip that mixes is left to the group by group path, which the row walk keeps in one copy so
// that its constants stay in registers.
constexpr int32_t kStripPixels = 32;

template <class L>
struct Strip {
    using I = typename L::I;
    static constexpr int32_t kGroups = kStripPixels / L::kWidth;
    I inWords[kGroups];
    Color32* canvas;

    I Both() const {
        I both = inWords[0];
        for (int32_t g = 1; g < kGroups; ++g) both = both & inWords[g];
        return both;
    }
    I Either() const {
        I either = inWords[0];
        for (int32_t g = 1; g < kGroups; ++g) either = either | inWords[g];
        return either;
    }
    Group<L> GroupAt(int32_t g) const { return {inWords[g], canvas + g * L::kWidth}; }
};

template <class L>
Strip<L> LoadStrip(const Color32* layer, Color32* canvas) {
    Strip<L> strip;
    for (int32_t g = 0; g < Strip<L>::kGroups; ++g) {
        strip.inWords[g] = L::Load(layer + g * L::kWidth);
    }
    strip.canvas = canvas;
    return strip;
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
template <class L>
void BlendTransparentStrip(const Strip<L>& strip) {
    constexpr int32_t kGroups = Strip<L>::kGroups;
    typename L::I prevWords[kGroups];
    typename L::M changing[kGroups];
    for (int32_t g = 0; g < kGroups; ++g) {
        prevWords[g] = strip.GroupAt(g).Load();
        changing[g] = !IsKeptUnderTransparent(prevWords[g]);
    }
    if (!blend::AnyOf(changing)) return;
    for (int32_t g = 0; g < kGroups; ++g) {
        if (blend::Any(changing[g])) strip.GroupAt(g).Store(TransparentLayerStep<L>(prevWords[g]));
    }
}

template <class L>
bool BlendNormalStrip(const Strip<L>& strip) {
    if (AllAlphasAre255(strip.Both())) {
        for (int32_t g = 0; g < Strip<L>::kGroups; ++g) strip.GroupAt(g).Store(strip.inWords[g]);
        return true;
    }
    if (!AllAlphasAre0(strip.Either())) return false;
    BlendTransparentStrip(strip);
    return true;
}

// Whether every canvas pixel under the strip is opaque, so that transparent layer pixels leave it
// as it is under any mode.
template <class L>
bool CanvasOpaque(const Strip<L>& strip) {
    typename L::I both = strip.GroupAt(0).Load();
    for (int32_t g = 1; g < Strip<L>::kGroups; ++g) both = both & strip.GroupAt(g).Load();
    return AllAlphasAre255(both);
}

template <class L>
bool BlendFramedStrip(const Strip<L>& strip) {
    const typename L::I either = strip.Either();
    if (AllZero(either)) {
        BlendTransparentStrip(strip);
        return true;
    }
    // Transparent layer pixels that are not all clear (a coloured background, erased paint): once
    // a few layers lie on the canvas it is mostly opaque, and they then leave it as it is; any
    // other canvas strip is left to the groups.
    return AllAlphasAre0(either) && CanvasOpaque(strip);
}

// The kernel policy of a row kernel: how one blend mode treats a strip, a group and a pixel of
// any lane family. Normal stands alone; every other mode is a rule inside the blend frame.
struct NormalPolicy {
    template <class L>
    static bool BlendStrip(const Strip<L>& strip) {
        return BlendNormalStrip(strip);
    }
    template <class G>
    static bool BlendGroup(const G& group) {
        return BlendNormalGroup(group);
    }
    template <class L>
    static typename L::I Apply(typename L::I prevWord, typename L::I inWord) {
        return blend::Normal<L>(prevWord, inWord);
    }
};

template <class Rule>
struct FramedPolicy {
    template <class L>
    static bool BlendStrip(const Strip<L>& strip) {
        return BlendFramedStrip(strip);
    }
    template <class G>
    static bool BlendGroup(const G& group) {
        return BlendFramedGroup<Rule>(group);
    }
    template <class L>
    static typename L::I Apply(typename L::I prevWord, typename L::I inWord) {
        return blend::Blend<L, Rule>(prevWord, inWord);
    }
};

// Blends layer[0..count) onto canvas[0..count), pixel by pixel in increasing order, in groups of
// L and then the tail: one masked group where L has them, else one lane at a time (so that a
// family's row kernels run that family's code alone). After a
// strip where no group's shortcut applied (random alpha) the next is likely alike, so its groups
// go untested as a strip; `busy` carries that from strip to strip and row to row. Any choice of
// path gives the same bytes.
template <class Policy, class L>
[[gnu::always_inline]] inline void BlendRow(const Color32* layer, Color32* canvas, int32_t count,
                                            bool& busy) {
    int32_t i = 0;
    for (; i + kStripPixels <= count; i += kStripPixels) {
        if (!busy && Policy::BlendStrip(LoadStrip<L>(layer + i, canvas + i))) continue;
        int32_t settled = 0;
        // One copy of the group kernel, not four, keeps its constants in registers.
#pragma GCC unroll 1
        for (int32_t j = i; j < i + kStripPixels; j += L::kWidth) {
            settled += Policy::BlendGroup(LoadGroup<L>(layer + j, canvas + j));
        }
        busy = settled == 0;
    }
    for (; i + L::kWidth <= count; i += L::kWidth) {
        Policy::BlendGroup(LoadGroup<L>(layer + i, canvas + i));
    }
    if constexpr (L::kMaskedTail) {
        const int32_t rest = count - i;
        if (rest > 0) {
            Policy::BlendGroup(TailGroup<L>{L::LoadFirst(layer + i, rest), canvas + i, rest});
        }
        return;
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
template <class Policy, class L>
[[gnu::flatten]] void BlendRows(const Color32* layer, Color32* canvas, RowSet rows) {
    bool busy = false;
    for (int32_t row = 0; row < rows.rows; ++row) {
        const Color32* layerRow = layer + row * rows.layerStep;
        Color32* canvasRow = canvas + row * rows.canvasStep;
        for (int32_t first = 0, next; first < rows.pixels; first = next) {
            const int32_t end = RunEnd(rows, row, first, next);
            BlendRow<Policy, L>(layerRow + first, canvasRow + first, end - first, busy);
        }
    }
}

using RowKernel = void (*)(const Color32* layer, Color32* canvas, RowSet rows);
// Index 0 is Normal, index v the row kernel of BlendModes value v.
using RowKernels = std::array<RowKernel, BlendModes_Count>;

template <class L, class... Rules>
constexpr RowKernels MakeRowKernels(blend::RuleList<Rules...>) {
    return {&BlendRows<NormalPolicy, L>, &BlendRows<FramedPolicy<Rules>, L>...};
}

// The row kernels of lane family L.
template <class L>
inline constexpr RowKernels kRowKernels = MakeRowKernels<L>(blend::ModeRules{});

// The row kernels at sixteen lanes (RowKernels16.cpp), built for AVX-512 alone: run only where
// blend::SixteenLanesRun.
extern const RowKernels kSixteenLaneRowKernels;

// Indexed as blend::KernelFor's table.
template <class L = Avx2>
RowKernel RowKernelFor(int32_t mode) {
    return kRowKernels<L>[blend::KernelIndex(mode)];
}

}  // namespace pixcomp::merge

// Occlusion within a batch of placed layers: the canvas strips of a band that a later Normal
// layer covers with opaque pixels, which the layers under it then leave alone.
//
// Why it is exact. Under Normal a layer pixel of alpha 255 composes to itself whatever the canvas
// pixel holds: ia = 1, k = 0, O.a = 255, w = 0, s = 1, so every channel is (1 * I.c + 0 * P.c) * 1
// = I.c, exactly, for every canvas word (the blend tests check it for every canvas word). So once
// a Normal layer n of the batch has an opaque pixel over a canvas pixel, the canvas pixel after n
// is n's pixel, whatever the layers before n left there; the layers after n see the same canvas
// either way. Inside a batch nothing else can tell: the proof has made every test that could call
// the host, no layer pixel shares a byte with the canvas (so skipping a blend changes no layer
// pixel that a later layer reads), and the host sees the canvas only when the batch is drawn. The
// layers under n may therefore skip such canvas pixels in any mode, reading neither their own
// pixels nor the canvas there; n itself still blends them (and stores its words).
//
// The grain is a strip of kCoverPixels canvas columns aligned to the canvas, so one byte per strip
// per band row records the coverage: a strip is covered when every one of its pixels is opaque in
// one Normal layer. The covering layers are found top down, each strip taking the first (highest)
// layer that covers it and then tested no more; a layer row tests only the strips that lie wholly
// in it. The rows a layer leaves out are handed to its row kernel as marks (RowSkips), and the
// kernel blends the runs between them with its usual per-pixel paths: it is exact on any range.
//
// What it costs where nothing is covered: a layer whose tested strips mostly mix alphas (random
// alpha) stops being tested in the band after about 32 strips, and a band whose search did not pay
// (Paid) makes the batch skip the search for the next bands (DrawBatch).
#pragma once

#include <cstdint>

#include "merge/MergeKernels.h"

namespace pixcomp::merge {

// What a layer's strip tests have found so far in a band: strips that mix alphas (neither all
// opaque nor all transparent), and the others. A layer whose strips mostly mix (random alpha)
// covers almost nothing and is tested no more in that band (Worthwhile).
struct CoverTally {
    int32_t mixed = 0;
    int32_t settled = 0;

    bool Worthwhile() const { return mixed <= settled + 32; }
};

// Whether all kCoverPixels pixels at `pixels` have alpha 255. The whole strip is tested with no
// branch: at sprite edges the answer changes from strip to strip, which no prediction follows.
inline bool CoverOpaque(const Color32* pixels, CoverTally& tally) {
    const Strip<Avx2> strip = LoadStrip<Avx2>(pixels, nullptr);
    const bool opaque = AllAlphasAre255(strip.Both());
    const bool settled = opaque | AllAlphasAre0(strip.Either());
    tally.settled += settled;
    tally.mixed += !settled;
    return opaque;
}

// The strips of a row's marks from `first` on, up to 32 of them below `end`, that no layer covers
// yet: bit i for strip first + i. The marks are read 32 at a time, past the row's end if need be.
inline uint32_t OpenStrips(const uint8_t* marks, int32_t first, int32_t end) {
    const __m256i loaded = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(marks + first));
    const uint32_t open =
        uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(loaded, _mm256_setzero_si256())));
    const int32_t count = end - first;
    return count >= 32 ? open : open & ((uint32_t{1} << count) - 1);
}

// The coverage of one band's canvas strips by a batch's layers. A mark names a layer of the batch,
// its index plus one, with 0 for no layer; each strip holds the mark of the highest layer that
// covers it. A band whose rows are too many, or too wide, for kStrips marks records only the strips
// that fit (none where even a row's marks do not fit): strips it does not record are never
// skipped.
template <int32_t kStrips>
class BandCover {
  public:
    // Clears the coverage for canvas rows [low, end) of a canvas `canvasWidth` pixels wide.
    void Start(int32_t canvasWidth, int32_t low, int32_t end) {
        low_ = low;
        const int32_t rows = end - low;
        const int32_t fitting = rows <= kStrips ? kStrips / rows : 0;
        const int32_t whole = canvasWidth / kCoverPixels;
        stripsPerRow_ = whole < fitting ? whole : fitting;
        top_ = 0;
        tests_ = 0;
        hidden_ = 0;
        if (stripsPerRow_ == 0) return;
        __builtin_memset(marks_, 0, static_cast<size_t>(rows) * stripsPerRow_);
        __builtin_memset(rowTops_, 0, static_cast<size_t>(rows));
    }

    // Whether the band records any strip.
    bool Records() const { return stripsPerRow_ != 0; }

    // Marks with `mark` the strips of canvas row `row` not yet covered that lie wholly in the
    // layer row of `pixels` pixels from canvas column firstCol (at `layerRow`), and are opaque in
    // it. Called for the layers from the highest down, so the first mark a strip takes is the
    // highest.
    void CoverRow(uint8_t mark, int32_t row, const Color32* layerRow, int32_t firstCol,
                  int32_t pixels, CoverTally& tally) {
        const int32_t endCol = firstCol + pixels;
        const int32_t last = Min(endCol / kCoverPixels, stripsPerRow_);
        uint8_t* marks = RowMarks(row);
        bool marked = false;
        // Only the strips not yet covered are tested: the layers under a cover are not read there.
        for (int32_t chunk = (firstCol + kCoverPixels - 1) / kCoverPixels; chunk < last;
             chunk += 32) {
            for (uint32_t open = OpenStrips(marks, chunk, last); open != 0; open &= open - 1) {
                const int32_t s = chunk + __builtin_ctz(open);
                const bool covers = CoverOpaque(layerRow + (s * kCoverPixels - firstCol), tally);
                marks[s] = covers ? mark : uint8_t{0};
                marked = marked | covers;
                ++tests_;
                hidden_ += covers ? mark - 1 : 0;
            }
        }
        if (!marked) return;
        uint8_t& rowTop = rowTops_[row - low_];
        if (rowTop == 0) rowTop = mark;
        if (top_ == 0) top_ = mark;
    }

    // Whether the coverage found pays for its tests: a strip marked m hides up to m - 1 layers'
    // strips, each saving a strip's blend, and a test costs a strip's reading before the blends,
    // which does not overlap them. One hidden per test is the break-even measured: a hidden strip
    // also spares the branches that a strip's kinds make the kernel mispredict, so stacks that
    // hide about two strips per test (16 sprite layers) gain a sixth, while stacks that hide less
    // than one (4 sprite layers, pixel art) still drop the search.
    bool Paid() const { return hidden_ >= tests_; }

    // The highest mark in the band, and in one of its rows: a layer below it may have strips to
    // skip there, a layer at or above it has none.
    uint8_t Top() const { return top_; }
    uint8_t RowTop(int32_t row) const { return stripsPerRow_ == 0 ? 0 : rowTops_[row - low_]; }

    // What the rows of the layer marked `mark` leave out, its first row on canvas row `row` from
    // canvas column firstCol and each next row one up the canvas.
    RowSkips Skips(uint8_t mark, int32_t row, int32_t firstCol) const {
        return {RowMarks(row), rowTops_ + (row - low_), stripsPerRow_, -1, firstCol, mark};
    }

  private:
    static int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
    uint8_t* RowMarks(int32_t row) { return marks_ + (row - low_) * stripsPerRow_; }
    const uint8_t* RowMarks(int32_t row) const { return marks_ + (row - low_) * stripsPerRow_; }

    int32_t low_ = 0;
    int32_t stripsPerRow_ = 0;
    uint8_t top_ = 0;
    int64_t tests_ = 0;
    int64_t hidden_ = 0;
    uint8_t rowTops_[kStrips];
    uint8_t marks_[kStrips + 32];  // OpenStrips reads up to 31 bytes past the last row's marks
};

}  // namespace pixcomp::merge

// The coverage of a band (Occlusion.h) against its definition: each canvas strip of 32 columns
// takes the highest layer whose row holds all of it, every pixel opaque; and the runs a row kernel
// is handed are exactly the layer row's pixels outside the strips a higher layer covers. Random
// bands of layers in opaque and clear stretches with stray holes, at every column offset.
#include "merge/Occlusion.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/PixelKinds.h"

namespace pixcomp::merge::testing {
namespace {

using test::PixelKind;

constexpr PixelKind kCoverKinds[] = {PixelKind::Opaque, PixelKind::Opaque, PixelKind::Zero,
                                     PixelKind::Half};

// A layer over canvas rows [lowRow, endRow), `pixels` pixels from canvas column firstCol.
struct BandLayer {
    int32_t firstCol, pixels, lowRow, endRow;
    std::vector<uint32_t> words;  // row lowRow first

    const Color32* Row(int32_t row) const {
        return reinterpret_cast<const Color32*>(words.data()) + size_t(row - lowRow) * pixels;
    }
    bool CoversStrip(int32_t row, int32_t s) const {
        if (row < lowRow || row >= endRow || s * 32 < firstCol || s * 32 + 32 > firstCol + pixels) {
            return false;
        }
        for (int32_t x = s * 32; x < s * 32 + 32; ++x) {
            if (words[size_t(row - lowRow) * pixels + (x - firstCol)] >> 24 != 255) return false;
        }
        return true;
    }
};

// The definition: the mark (index plus one) of the highest layer covering the strip, or 0.
int ModelMark(const std::vector<BandLayer>& layers, int32_t row, int32_t s) {
    for (int n = int(layers.size()) - 1; n >= 0; --n) {
        if (layers[n].CoversStrip(row, s)) return n + 1;
    }
    return 0;
}

TEST(OcclusionTest, MarksAndRunsFollowTheHighestWhollyOpaqueLayer) {
    std::mt19937 random(12);
    for (int trial = 0; trial < 100000; ++trial) {
        // At most 6 strips a row and 5 rows: a layer's strip tests never outrun its tally.
        const int32_t width = int32_t(1 + random() % 200), low = int32_t(random() % 7);
        const int32_t end = low + int32_t(1 + random() % 5);
        std::vector<BandLayer> layers(1 + random() % 6);
        for (BandLayer& layer : layers) {
            layer.firstCol = int32_t(random() % uint32_t(width));
            layer.pixels = int32_t(1 + random() % uint32_t(width - layer.firstCol));
            layer.lowRow = low + int32_t(random() % uint32_t(end - low));
            layer.endRow = layer.lowRow + int32_t(1 + random() % uint32_t(end - layer.lowRow));
            const size_t count = size_t(layer.pixels) * (layer.endRow - layer.lowRow);
            layer.words = test::RandomPixels(random, count, kCoverKinds, 40);
        }
        BandCover<4096> cover;
        cover.Start(width, low, end);
        for (int n = int(layers.size()) - 1; n >= 0; --n) {
            const BandLayer& layer = layers[n];
            CoverTally tally;
            for (int32_t row = layer.endRow - 1; row >= layer.lowRow; --row) {
                cover.CoverRow(uint8_t(n + 1), row, layer.Row(row), layer.firstCol, layer.pixels,
                               tally);
            }
        }
        int top = 0;
        for (int32_t row = low; row < end; ++row) {
            int rowTop = 0;
            for (int32_t s = 0; s < width / 32; ++s)
                rowTop = std::max(rowTop, ModelMark(layers, row, s));
            ASSERT_EQ(cover.RowTop(row), rowTop) << trial << " row " << row;
            top = std::max(top, rowTop);
        }
        ASSERT_EQ(cover.Top(), top) << trial;
        // Each layer's rows as its kernel takes them: from the highest canvas row up the canvas.
        for (size_t n = 0; n < layers.size(); ++n) {
            const BandLayer& layer = layers[n];
            const uint8_t mark = uint8_t(n + 1);
            const RowSkips skips = cover.Skips(mark, layer.endRow - 1, layer.firstCol);
            const RowSet rows{layer.pixels, layer.endRow - layer.lowRow, 0, 0, &skips};
            for (int32_t k = 0; k < rows.rows; ++k) {
                const int32_t row = layer.endRow - 1 - k;
                std::vector<bool> blended(size_t(layer.pixels), false);
                for (int32_t first = 0, next; first < rows.pixels; first = next) {
                    const int32_t runEnd = RunEnd(rows, k, first, next);
                    ASSERT_LE(first, runEnd);
                    ASSERT_LE(runEnd, next);
                    for (int32_t p = first; p < runEnd; ++p) blended[size_t(p)] = true;
                }
                for (int32_t p = 0; p < layer.pixels; ++p) {
                    const int32_t col = layer.firstCol + p;
                    const bool hidden =
                        col / 32 < width / 32 && ModelMark(layers, row, col / 32) > mark;
                    ASSERT_EQ(blended[size_t(p)], !hidden)
                        << trial << " layer " << n << " row " << row << " column " << col;
                }
            }
        }
    }
}

}  // namespace
}  // namespace pixcomp::merge::testing

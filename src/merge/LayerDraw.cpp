#include "merge/LayerDraw.h"

#include "blend/BlendRules.h"
#include "collections/AtomicSafetyHandle.h"
#include "merge/LayerClip.h"
#include "merge/MergeKernels.h"
#include "merge/WrappingMath.h"

namespace pixcomp::merge {

namespace {

using PixelKernel = blend::BlendKernel<Scalar>;

// The layer's row y: layers store their rows from the top, the canvas from the bottom.
const Color32* LayerRow(const Color32* layer, const RectInt& rect, int32_t y) {
    return layer + static_cast<int64_t>(rect.height - 1 - y) * rect.width;
}

// One layer row exactly as the merge defines it, pixel by pixel over the columns `columns`: the
// column test, the canvas index test, the unchecked layer read, then the canvas read and write
// with their element checks around the blend.
void DrawRowChecked(NativeArray<Color32>& canvas, const RectInt& canvasRect,
                    const Color32* layerRow, int32_t dx, int32_t row, Span columns,
                    PixelKernel blendPixel) {
    const int32_t canvasSize = WrappingMul(canvasRect.width, canvasRect.height);
    const int32_t rowStart = WrappingMul(canvasRect.width, row);
    for (int32_t x = columns.first; x < columns.end; ++x) {
        const int32_t col = WrappingAdd(dx, x);
        if (col < 0 || col >= canvasRect.width) continue;
        const int32_t k = WrappingAdd(rowStart, col);
        // The merge's own index test, as it is defined: k == canvasSize passes it and is then
        // refused by the canvas read's element check, with that check's report.
        if (k < 0 || k > canvasSize) continue;
        const int32_t inWord = LoadWord(layerRow + x);
        const Color32 prevOutColor = canvas.get_Item(k);
        const int32_t outWord = blendPixel(LoadWord(&prevOutColor), inWord);
        Color32 outColor;
        StoreWord(&outColor, outWord);
        canvas.set_Item(k, outColor);
    }
}

// The definition: every layer row and column with the tests made per pixel.
[[maybe_unused]] void DrawLayerPlain(NativeArray<Color32>& canvas, const RectInt& canvasRect,
                                     const Color32* layer, const RectInt& rect, BlendModes mode) {
    const PixelKernel blendPixel = blend::KernelFor<Scalar>(mode);
    const int32_t dx = WrappingSub(rect.x, canvasRect.x);
    const int32_t dy = WrappingSub(rect.y, canvasRect.y);
    for (int32_t y = 0; y < rect.height; ++y) {
        const int32_t row = WrappingAdd(dy, y);
        if (row < 0 || row >= canvasRect.height) continue;
        DrawRowChecked(canvas, canvasRect, LayerRow(layer, rect, y), dx, row, Span{0, rect.width},
                       blendPixel);
    }
}

// Canvas index of the first visible pixel of canvas row `row`, exact in 64 bits. Inside
// [minIndex, maxIndex] it also equals the definition's wrapped index and passes its index test.
int64_t RunStart(const RectInt& canvasRect, int32_t row, int32_t firstCol) {
    return int64_t{canvasRect.width} * row + firstCol;
}

// Whether the canvas indices [first, last] can be blended with no per-pixel test: all inside the
// view, with a handle that passes its read and write tests.
bool RunPasses(const NativeArray<Color32>& canvas, int64_t first, int64_t last) {
    return first >= canvas.minIndex && first >= 0 && last <= canvas.maxIndex &&
           access::TestPasses(canvas.safety, access::kReadMask) &&
           access::TestPasses(canvas.safety, access::kWriteMask);
}

// The same bytes and host calls, faster. The rows and columns the tests let through are found
// once per layer. A row whose canvas indices provably lie inside the canvas, with a canvas handle
// that passes its read and write tests, is blended as one run with no per-pixel test: the host
// changes version words without synchronising with the library, so a run validated just before
// it runs is indistinguishable from one tested pixel by pixel. Any other row takes the checked
// path, so the host's check services see exactly the calls the definition makes.
//
// The canvas rows of a layer are disjoint and the runs make no host call, so when every row is a
// run their order is not observable: they are then blended in the order the layer lies in memory
// (from its first stored row, the highest canvas row, down), one forward stream the hardware
// prefetches, instead of a walk that steps back two rows after each row.
[[maybe_unused]] void DrawLayerFast(NativeArray<Color32>& canvas, const RectInt& canvasRect,
                                    const Color32* layer, const RectInt& rect, BlendModes mode) {
    const int32_t dx = WrappingSub(rect.x, canvasRect.x);
    const int32_t dy = WrappingSub(rect.y, canvasRect.y);
    const Span rows = VisibleSpan(dy, rect.height, canvasRect.height);
    const Span columns = VisibleSpan(dx, rect.width, canvasRect.width);
    if (rows.Empty() || columns.Empty()) return;
    const int32_t firstCol = WrappingAdd(dx, columns.first);
    const int32_t count = columns.Count();

    const RowKernel blendRuns = RowKernelFor(mode);
    // Canvas rows grow by one with the layer row inside the visible span, so the runs' indices
    // grow with them: the first row's start and the last row's end bound every run.
    const int64_t layerFirst = RunStart(canvasRect, WrappingAdd(dy, rows.first), firstCol);
    const int64_t layerLast =
        RunStart(canvasRect, WrappingAdd(dy, rows.end - 1), firstCol) + count - 1;
    if (RunPasses(canvas, layerFirst, layerLast)) {
        // From the visible row lowest in the layer's memory, which lands on the highest canvas
        // row: one row on in the layer is one row down in the canvas.
        const int64_t highestRunStart = layerLast - count + 1;
        const Runs runs{count, rows.Count(), rect.width, -int64_t{canvasRect.width}};
        blendRuns(LayerRow(layer, rect, rows.end - 1) + columns.first,
                  canvas.buffer + highestRunStart, runs);
        return;
    }

    const PixelKernel blendPixel = blend::KernelFor<Scalar>(mode);
    for (int32_t y = rows.first; y < rows.end; ++y) {
        const int32_t row = WrappingAdd(dy, y);
        const Color32* layerRow = LayerRow(layer, rect, y);
        const int64_t first = RunStart(canvasRect, row, firstCol);
        if (RunPasses(canvas, first, first + count - 1)) {
            blendRuns(layerRow + columns.first, canvas.buffer + first, OneRun(count));
        } else {
            DrawRowChecked(canvas, canvasRect, layerRow, dx, row, columns, blendPixel);
        }
    }
}

}  // namespace

void DrawLayer(NativeArray<Color32>& canvas, const RectInt& canvasRect, const Color32* layer,
               const RectInt& rect, BlendModes mode) {
#if PIXCOMP_PLAIN_MERGE
    DrawLayerPlain(canvas, canvasRect, layer, rect, mode);
#else
    DrawLayerFast(canvas, canvasRect, layer, rect, mode);
#endif
}

}  // namespace pixcomp::merge

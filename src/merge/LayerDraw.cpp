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

// Whether the `bytes` bytes at `address` share a byte with the canvas block. An extent that runs
// past the end of the address space counts as sharing.
bool MeetsCanvas(const NativeArray<Color32>& canvas, uintptr_t address, uint64_t bytes) {
    const uintptr_t canvasFirst = reinterpret_cast<uintptr_t>(canvas.buffer);
    const uint64_t canvasBytes = static_cast<uint64_t>(canvas.length) * sizeof(Color32);
    if (canvas.length <= 0 || bytes == 0) return false;
    if (address > UINTPTR_MAX - bytes || canvasFirst > UINTPTR_MAX - canvasBytes) return true;
    return address < canvasFirst + canvasBytes && canvasFirst < address + bytes;
}

// A layer's pixels lie in the canvas block only when the host hands out memory it has lent
// before. The definition then reads pixels that earlier pixels of the same merge wrote, which only
// its own order reproduces.
bool LayerMeetsCanvas(const NativeArray<Color32>& canvas, const Color32* layer,
                      const RectInt& rect) {
    const uint64_t pixels = uint64_t(uint32_t(rect.width)) * uint64_t(uint32_t(rect.height));
    return MeetsCanvas(canvas, reinterpret_cast<uintptr_t>(layer), pixels * sizeof(Color32));
}

// A layer whose visible rows are all runs that pass: canvas rows [lowRow, endRow), each taking
// `count` pixels from column firstCol, from the layer rows that lie `width` pixels apart, the
// first of them (`top`, at its first visible column) on the highest canvas row.
struct PlacedLayer {
    const Color32* top;
    int32_t lowRow, endRow;
    int32_t firstCol, count;
    int32_t width;
    RowKernel blendRuns;
};

// Where a layer falls on the canvas: the offsets of its rows and columns and the rows and columns
// the definition's tests let through, found once per layer.
struct LayerClip {
    int32_t dx, dy;
    Span rows, columns;

    LayerClip(const RectInt& canvasRect, const RectInt& rect)
        : dx(WrappingSub(rect.x, canvasRect.x)),
          dy(WrappingSub(rect.y, canvasRect.y)),
          rows(VisibleSpan(dy, rect.height, canvasRect.height)),
          columns(VisibleSpan(dx, rect.width, canvasRect.width)) {}

    bool Empty() const { return rows.Empty() || columns.Empty(); }
    int32_t FirstCol() const { return WrappingAdd(dx, columns.first); }
};

// Whether every visible row of the layer is a run that passes, and then its placement.
bool PlaceLayer(const NativeArray<Color32>& canvas, const RectInt& canvasRect,
                const LayerClip& clip, const Color32* layer, const RectInt& rect, BlendModes mode,
                PlacedLayer& placed) {
    const int32_t firstCol = clip.FirstCol();
    const int32_t count = clip.columns.Count();
    // Canvas rows grow by one with the layer row inside the visible span, so the runs' indices
    // grow with them: the first row's start and the last row's end bound every run.
    const int32_t lowRow = WrappingAdd(clip.dy, clip.rows.first);
    const int32_t endRow = lowRow + clip.rows.Count();
    const int64_t first = RunStart(canvasRect, lowRow, firstCol);
    const int64_t last = RunStart(canvasRect, endRow - 1, firstCol) + count - 1;
    if (!RunPasses(canvas, first, last)) return false;
    // The visible row lowest in the layer's memory lands on the highest canvas row.
    placed = PlacedLayer{LayerRow(layer, rect, clip.rows.end - 1) + clip.columns.first,
                         lowRow,
                         endRow,
                         firstCol,
                         count,
                         rect.width,
                         RowKernelFor(mode)};
    return true;
}

// Blends the rows of a placed layer that fall in canvas rows [low, end), from the highest down:
// one row on in the layer is one row down in the canvas.
void DrawPlacedRows(const PlacedLayer& layer, Color32* canvas, int32_t canvasWidth, int32_t low,
                    int32_t end) {
    const int32_t lowest = layer.lowRow > low ? layer.lowRow : low;
    const int32_t highest = (layer.endRow < end ? layer.endRow : end) - 1;
    if (highest < lowest) return;
    const Color32* layerRow = layer.top + int64_t{layer.endRow - 1 - highest} * layer.width;
    Color32* canvasRow = canvas + int64_t{canvasWidth} * highest + layer.firstCol;
    layer.blendRuns(layerRow, canvasRow,
                    Runs{layer.count, highest - lowest + 1, layer.width, -int64_t{canvasWidth}});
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
    if (LayerMeetsCanvas(canvas, layer, rect)) {
        return DrawLayerPlain(canvas, canvasRect, layer, rect, mode);
    }
    const LayerClip clip(canvasRect, rect);
    if (clip.Empty()) return;
    PlacedLayer placed;
    if (PlaceLayer(canvas, canvasRect, clip, layer, rect, mode, placed)) {
        return DrawPlacedRows(placed, canvas.buffer, canvasRect.width, placed.lowRow,
                              placed.endRow);
    }

    const int32_t firstCol = clip.FirstCol();
    const int32_t count = clip.columns.Count();
    const RowKernel blendRuns = RowKernelFor(mode);
    const PixelKernel blendPixel = blend::KernelFor<Scalar>(mode);
    for (int32_t y = clip.rows.first; y < clip.rows.end; ++y) {
        const int32_t row = WrappingAdd(clip.dy, y);
        const Color32* layerRow = LayerRow(layer, rect, y);
        const int64_t first = RunStart(canvasRect, row, firstCol);
        if (RunPasses(canvas, first, first + count - 1)) {
            blendRuns(layerRow + clip.columns.first, canvas.buffer + first, OneRun(count));
        } else {
            DrawRowChecked(canvas, canvasRect, layerRow, clip.dx, row, clip.columns, blendPixel);
        }
    }
}

#ifndef PIXCOMP_MERGE_BAND_BYTES
#define PIXCOMP_MERGE_BAND_BYTES (1 << 20)
#endif
#ifndef PIXCOMP_MERGE_RUN_LAYERS
#define PIXCOMP_MERGE_RUN_LAYERS 64
#endif

// The canvas bytes a band of rows spans. Every layer of a run passes over a band before the next
// band, so the band stays in the cache while the layers stream through it once; a canvas no
// larger than a band is one band, drawn layer after layer.
constexpr int64_t kBandBytes = PIXCOMP_MERGE_BAND_BYTES;
// The layers placed ahead of drawing; a longer run is drawn in pieces of this many layers.
constexpr int kRunLayers = PIXCOMP_MERGE_RUN_LAYERS;

// Canvas rows per band: at least one.
int32_t BandRows(int32_t canvasWidth) {
    const int64_t rows = kBandBytes / (int64_t{canvasWidth} * int64_t{sizeof(Color32)});
    return rows < 1 ? 1 : rows > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rows);
}

// Each band, from the top of the canvas down, takes every layer of the run in stack order, so
// each canvas pixel still receives the layers in stack order, and each layer is still read in its
// memory order, band after band.
void DrawBands(NativeArray<Color32>& canvas, const RectInt& canvasRect, const PlacedLayer* layers,
               int count) {
    if (count == 0) return;
    const int32_t bandRows = BandRows(canvasRect.width);
    for (int32_t end = canvasRect.height; end > 0; end -= bandRows) {
        const int32_t low = end > bandRows ? end - bandRows : 0;
        for (int n = 0; n < count; ++n) {
            DrawPlacedRows(layers[n], canvas.buffer, canvasRect.width, low, end);
        }
    }
}

enum class Proof { Fails, Nothing, Runs };

// Whether layer i's reads and drawing provably make no host call and raise nothing: its element
// reads of the three views pass (index and handle), its address is set where it has pixels, and
// all its visible rows are runs that pass. Any element or pixel the canvas block could overwrite
// before the definition reads it fails too.
Proof ProveLayer(const NativeArray<Color32>& canvas, const RectInt& canvasRect,
                 const NativeArray<intptr_t>& textures, const NativeArray<RectInt>& textureSizes,
                 const NativeArray<BlendModes>& blendModes, int32_t i, PlacedLayer& placed) {
    if (!textures.IndexInRange(i) || !blendModes.IndexInRange(i) || !textureSizes.IndexInRange(i)) {
        return Proof::Fails;
    }
    if (!access::TestPasses(textures.safety, access::kReadMask) ||
        !access::TestPasses(blendModes.safety, access::kReadMask) ||
        !access::TestPasses(textureSizes.safety, access::kReadMask)) {
        return Proof::Fails;
    }
    const intptr_t* texture = textures.buffer + i;
    const BlendModes* mode = blendModes.buffer + i;
    const RectInt* rect = textureSizes.buffer + i;
    if (MeetsCanvas(canvas, reinterpret_cast<uintptr_t>(texture), sizeof *texture) ||
        MeetsCanvas(canvas, reinterpret_cast<uintptr_t>(mode), sizeof *mode) ||
        MeetsCanvas(canvas, reinterpret_cast<uintptr_t>(rect), sizeof *rect)) {
        return Proof::Fails;
    }
    if (rect->height <= 0 || rect->width <= 0) return Proof::Nothing;
    if (*texture == 0) return Proof::Fails;
    const Color32* layer = reinterpret_cast<const Color32*>(*texture);
    if (LayerMeetsCanvas(canvas, layer, *rect)) return Proof::Fails;
    const LayerClip clip(canvasRect, *rect);
    if (clip.Empty()) return Proof::Nothing;
    return PlaceLayer(canvas, canvasRect, clip, layer, *rect, *mode, placed) ? Proof::Runs
                                                                             : Proof::Fails;
}

// Runs of proven layers, each proven in full before its first pixel is blended: a run's blends
// make no host call, so nothing the host can observe tells its order from the definition's.
[[maybe_unused]] int32_t DrawProvenLayersFast(NativeArray<Color32>& canvas,
                                              const RectInt& canvasRect,
                                              const NativeArray<intptr_t>& textures,
                                              const NativeArray<RectInt>& textureSizes,
                                              const NativeArray<BlendModes>& blendModes,
                                              int32_t first) {
    PlacedLayer run[kRunLayers];
    int32_t i = first;
    for (;;) {
        int count = 0;
        for (; count < kRunLayers && i < textures.Length(); ++i) {
            const Proof proof =
                ProveLayer(canvas, canvasRect, textures, textureSizes, blendModes, i, run[count]);
            if (proof == Proof::Fails) break;
            if (proof == Proof::Runs) ++count;
        }
        DrawBands(canvas, canvasRect, run, count);
        // A full run may stop short of a layer that fails; only a short one surely has.
        if (count < kRunLayers) return i;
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

// The plain object proves nothing: every layer takes the defined path.
int32_t DrawProvenLayers([[maybe_unused]] NativeArray<Color32>& canvas,
                         [[maybe_unused]] const RectInt& canvasRect,
                         [[maybe_unused]] const NativeArray<intptr_t>& textures,
                         [[maybe_unused]] const NativeArray<RectInt>& textureSizes,
                         [[maybe_unused]] const NativeArray<BlendModes>& blendModes,
                         int32_t first) {
#if PIXCOMP_PLAIN_MERGE
    return first;
#else
    return DrawProvenLayersFast(canvas, canvasRect, textures, textureSizes, blendModes, first);
#endif
}

}  // namespace pixcomp::merge

// The fast objects' layer drawing: the same bytes and host calls as the definition
// (LayerDefinition.h), faster. Everything that decides whether a layer may skip the definition's
// per-pixel tests is in "The proof" below; the drawing after it only carries out its answers.
#include "blend/LaneSupport.h"
#include "collections/AtomicSafetyHandle.h"
#include "merge/LayerClip.h"
#include "merge/LayerDefinition.h"
#include "merge/LayerDraw.h"
#include "merge/MergeKernels.h"
#include "merge/Occlusion.h"
#include "merge/WrappingMath.h"

namespace pixcomp::merge {

namespace {

#ifndef PIXCOMP_MERGE_BAND_BYTES
#define PIXCOMP_MERGE_BAND_BYTES (1 << 20)
#endif
#ifndef PIXCOMP_MERGE_BATCH_LAYERS
#define PIXCOMP_MERGE_BATCH_LAYERS 64
#endif

// The canvas bytes a band of rows spans. Every layer of a batch passes over a band before the
// next band, so the band stays in the cache while the layers stream through it once; a canvas no
// larger than a band is one band, drawn layer after layer.
constexpr int64_t kBandBytes = PIXCOMP_MERGE_BAND_BYTES;
// The layers proven and placed ahead of drawing; a longer stretch of proven layers is drawn in
// batches of this many.
constexpr int kBatchLayers = PIXCOMP_MERGE_BATCH_LAYERS;
static_assert(kBatchLayers < 256, "a batch's layers are marked in bytes (Occlusion.h)");

// The row kernels the merge blends with: the eight-lane ones until set-up has asked the processor
// (SetUpLanes). Set once, before any merge, and only read after; the atomic access keeps a host
// that sets up again while merging from racing with itself.
const RowKernels* gRowKernels = &kRowKernels<Avx2>;

RowKernel ChosenRowKernelFor(int32_t mode) {
    return (*__atomic_load_n(&gRowKernels, __ATOMIC_RELAXED))[blend::KernelIndex(mode)];
}

// ---- The proof --------------------------------------------------------------------------------
//
// The definition tests every pixel: its column, its canvas index, and the canvas element checks
// of the read and the write, which call the host's check services when a handle's test fails. A
// canvas range (the canvas indices one visible layer row covers) that provably lies inside the
// canvas view, with a canvas handle that passes its read and write tests, makes none of those
// calls and raises nothing, so it is blended with no per-pixel test: the host changes version
// words without synchronising with the library, so a range validated just before it is blended is
// indistinguishable from one tested pixel by pixel.
//
// Once every test that could call the host has been made and passed, nothing the host can
// observe tells one order of work from another, as long as each canvas pixel receives the layers
// in stack order. A layer whose every visible row passes is placed: its rows are blended in the
// order it lies in memory, and across the batch band by band. The proof fails wherever what a
// layer reads (its elements of the three views, its pixels) shares a byte with the canvas block,
// since earlier blends may have written it before the definition reads it.

// Canvas index of pixel `col` of canvas row `row`, exact in 64 bits. Inside [minIndex, maxIndex]
// it also equals the definition's wrapped index and passes its index test.
int64_t CanvasIndex(const RectInt& canvasRect, int32_t row, int32_t col) {
    return int64_t{canvasRect.width} * row + col;
}

// Whether the canvas range [first, last] can be blended with no per-pixel test: all inside the
// view, with a handle that passes its read and write tests.
bool CanvasRangePasses(const NativeArray<Color32>& canvas, int64_t first, int64_t last) {
    return first >= canvas.minIndex && first >= 0 && last <= canvas.maxIndex &&
           access::TestPasses(canvas.safety, access::kReadMask) &&
           access::TestPasses(canvas.safety, access::kWriteMask);
}

// Whether the `bytes` bytes at `address` share a byte with the canvas block. An extent that ends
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

// A layer whose visible rows all have canvas ranges that pass: canvas rows [lowRow, endRow), each
// taking `pixels` pixels from column firstCol, from the layer rows that lie `width` pixels apart,
// the first of them (`top`, at its first visible column) on the highest canvas row.
struct PlacedLayer {
    const Color32* top;
    int32_t lowRow, endRow;
    int32_t firstCol, pixels;
    int32_t width;
    RowKernel blendRows;
    bool occludes;  // blended as Normal, so its opaque pixels hide what the batch drew before
};

// Whether every visible row of the layer has a canvas range that passes, and then its placement.
bool PlaceLayer(const NativeArray<Color32>& canvas, const RectInt& canvasRect,
                const LayerClip& clip, const Color32* layer, const RectInt& rect, BlendModes mode,
                PlacedLayer& placed) {
    const int32_t firstCol = clip.FirstCol();
    const int32_t pixels = clip.columns.Count();
    // Canvas rows grow by one with the layer row inside the visible span, so the rows' canvas
    // ranges grow with them: the first row's start and the last row's end bound every range.
    const int32_t lowRow = WrappingAdd(clip.dy, clip.rows.first);
    const int32_t endRow = lowRow + clip.rows.Count();
    const int64_t first = CanvasIndex(canvasRect, lowRow, firstCol);
    const int64_t last = CanvasIndex(canvasRect, endRow - 1, firstCol) + pixels - 1;
    if (!CanvasRangePasses(canvas, first, last)) return false;
    // The visible row lowest in the layer's memory lands on the highest canvas row.
    placed = PlacedLayer{LayerRow(layer, rect, clip.rows.end - 1) + clip.columns.first,
                         lowRow,
                         endRow,
                         firstCol,
                         pixels,
                         rect.width,
                         ChosenRowKernelFor(mode),
                         blend::KernelIndex(mode) == 0};
    return true;
}

// What drawing a layer takes:
//  - Nothing: the merge draws none of its pixels (it has none, or none is visible);
//  - Placed: every visible row's canvas range passes, so the layer is placed, rows in any order;
//  - RowByRow: only some rows may pass, so each is tested in the defined order;
//  - Definition: the merge's own path, pixel by pixel or raising, and for a batch the layer that
//    ends it, which the merge then reads and draws itself.
enum class LayerTake { Nothing, Placed, RowByRow, Definition };

struct LayerPlan {
    LayerTake take;
    LayerClip clip;
    PlacedLayer placed;  // set where `take` is Placed
};

// The one decision, for DrawLayer's single layer and for each layer of a batch's proof.
LayerPlan PlanLayer(const NativeArray<Color32>& canvas, const RectInt& canvasRect,
                    const Color32* layer, const RectInt& rect, BlendModes mode) {
    LayerPlan plan{LayerTake::Nothing, LayerClip(canvasRect, rect), {}};
    // The merge skips a layer with no pixels, and raises on one with pixels and no address.
    if (rect.height <= 0 || rect.width <= 0) return plan;
    if (layer == nullptr || LayerMeetsCanvas(canvas, layer, rect)) {
        plan.take = LayerTake::Definition;
        return plan;
    }
    if (plan.clip.Empty()) return plan;
    const bool placed = PlaceLayer(canvas, canvasRect, plan.clip, layer, rect, mode, plan.placed);
    plan.take = placed ? LayerTake::Placed : LayerTake::RowByRow;
    return plan;
}

// Whether the merge's read of element i of `view` provably makes no host call and raises nothing
// (the index in range, the handle passing its read test), and reads what the merge would read:
// an element outside the canvas block, which no blend of the batch can have written.
template <class T>
bool ProvenRead(const NativeArray<Color32>& canvas, const NativeArray<T>& view, int32_t i,
                const T*& element) {
    if (!view.IndexInRange(i) || !access::TestPasses(view.safety, access::kReadMask)) return false;
    element = view.buffer + i;
    return !MeetsCanvas(canvas, reinterpret_cast<uintptr_t>(element), sizeof *element);
}

// Layer i's proof: what it takes, with its reads proven first. TextureTasks::MergeTextures reads
// textures[i], then blendModes[i], then the four fields of textureSizes[i], skips an empty rect,
// raises on a null texture, then draws: the reads are proven in that order, and PlanLayer makes
// its tests in that order after them. A read that cannot be proven leaves the layer to the merge.
LayerTake ProveLayer(const NativeArray<Color32>& canvas, const RectInt& canvasRect,
                     const NativeArray<intptr_t>& textures,
                     const NativeArray<RectInt>& textureSizes,
                     const NativeArray<BlendModes>& blendModes, int32_t i, PlacedLayer& placed) {
    const intptr_t* texture;
    const BlendModes* mode;
    const RectInt* rect;
    if (!ProvenRead(canvas, textures, i, texture) || !ProvenRead(canvas, blendModes, i, mode) ||
        !ProvenRead(canvas, textureSizes, i, rect)) {
        return LayerTake::Definition;
    }
    const LayerPlan plan =
        PlanLayer(canvas, canvasRect, reinterpret_cast<const Color32*>(*texture), *rect, *mode);
    placed = plan.placed;
    return plan.take;
}

// ---- Drawing ----------------------------------------------------------------------------------

// The marks of one band: a byte per canvas strip of the band's rows.
using Cover = BandCover<int32_t(kBandBytes / (int64_t{sizeof(Color32)} * kCoverPixels))>;

// Blends the rows of a placed layer that fall in canvas rows [low, end), from the highest down:
// one row on in the layer is one row down in the canvas. Where `cover` is set, the layer is the
// one it marks `mark`, and the strips that a layer above covers are left out.
void DrawPlacedRows(const PlacedLayer& layer, Color32* canvas, int32_t canvasWidth, int32_t low,
                    int32_t end, const Cover* cover = nullptr, uint8_t mark = 0) {
    const int32_t lowest = layer.lowRow > low ? layer.lowRow : low;
    const int32_t highest = (layer.endRow < end ? layer.endRow : end) - 1;
    if (highest < lowest) return;
    const Color32* layerRow = layer.top + int64_t{layer.endRow - 1 - highest} * layer.width;
    Color32* canvasRow = canvas + int64_t{canvasWidth} * highest + layer.firstCol;
    RowSkips skips;
    if (cover != nullptr) skips = cover->Skips(mark, highest, layer.firstCol);
    layer.blendRows(layerRow, canvasRow,
                    RowSet{layer.pixels, highest - lowest + 1, layer.width, -int64_t{canvasWidth},
                           cover != nullptr ? &skips : nullptr});
}

// Each visible row in the defined order: a row whose canvas range passes is blended with no
// per-pixel test, any other takes the checked path, so the host's check services see exactly the
// calls the definition makes.
void DrawRowByRow(NativeArray<Color32>& canvas, const RectInt& canvasRect, const LayerClip& clip,
                  const Color32* layer, const RectInt& rect, BlendModes mode) {
    const int32_t firstCol = clip.FirstCol();
    const int32_t pixels = clip.columns.Count();
    const RowKernel blendRows = ChosenRowKernelFor(mode);
    const PixelKernel blendPixel = blend::KernelFor<Scalar>(mode);
    for (int32_t y = clip.rows.first; y < clip.rows.end; ++y) {
        const int32_t row = WrappingAdd(clip.dy, y);
        const Color32* layerRow = LayerRow(layer, rect, y);
        const int64_t first = CanvasIndex(canvasRect, row, firstCol);
        if (CanvasRangePasses(canvas, first, first + pixels - 1)) {
            blendRows(layerRow + clip.columns.first, canvas.buffer + first, OneRow(pixels));
        } else {
            DrawRowChecked(canvas, canvasRect, layerRow, clip.dx, row, clip.columns, blendPixel);
        }
    }
}

// Proven layers, placed before the first of them is blended.
struct Batch {
    PlacedLayer layers[kBatchLayers];
    int count;
};

// Proves the layers from `first` on and places those with visible pixels, until the batch is full
// or a layer's proof fails; returns the index of the first layer it leaves.
int32_t ProveBatch(const NativeArray<Color32>& canvas, const RectInt& canvasRect,
                   const NativeArray<intptr_t>& textures, const NativeArray<RectInt>& textureSizes,
                   const NativeArray<BlendModes>& blendModes, int32_t first, Batch& batch) {
    batch.count = 0;
    int32_t i = first;
    for (; batch.count < kBatchLayers && i < textures.Length(); ++i) {
        const LayerTake take = ProveLayer(canvas, canvasRect, textures, textureSizes, blendModes, i,
                                          batch.layers[batch.count]);
        if (take == LayerTake::Placed) {
            ++batch.count;
        } else if (take != LayerTake::Nothing) {
            break;
        }
    }
    return i;
}

// Canvas rows per band: at least one.
int32_t BandRows(int32_t canvasWidth) {
    const int64_t rows = kBandBytes / (int64_t{canvasWidth} * int64_t{sizeof(Color32)});
    return rows < 1 ? 1 : rows > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rows);
}

// The layer bytes that a band of a batch with Normal layers may read in its coverage pass and
// find again in the core's cache when it draws them: most of the core's 1.25 MB second-level
// cache, since the pass reads only the strips not yet covered and the drawing fewer still
// (measured against half and twice as much: twice costs 4-layer stacks 7%).
constexpr int64_t kCoverReadBytes = int64_t{1} << 20;

// Canvas rows per band for the batch: where a layer may cover others, few enough that the whole
// batch's rows of the band stay in the cache from the coverage pass to the drawing.
int32_t BatchBandRows(int32_t canvasWidth, const Batch& batch) {
    const int32_t bandRows = BandRows(canvasWidth);
    // The lowest layer covers none of the batch.
    bool anyOccludes = false;
    for (int n = 1; n < batch.count; ++n) anyOccludes = anyOccludes || batch.layers[n].occludes;
    if (!anyOccludes) return bandRows;
    const int64_t rows =
        kCoverReadBytes / (int64_t{batch.count} * canvasWidth * int64_t{sizeof(Color32)});
    return rows < 1 ? 1 : rows < bandRows ? static_cast<int32_t>(rows) : bandRows;
}

// Asks the core to bring the rows of a placed layer that fall in canvas rows [low, end) towards
// its cache. The coverage pass has little arithmetic to hide the wait for each strip it tests, so
// the next layer down is fetched while the present one is tested; it is the next to be tested,
// or for the lowest layer, the first to be drawn.
void PrefetchBandRows(const PlacedLayer& layer, int32_t low, int32_t end) {
    const int32_t lowest = layer.lowRow > low ? layer.lowRow : low;
    const int32_t highest = (layer.endRow < end ? layer.endRow : end) - 1;
    const Color32* layerRow = layer.top + int64_t{layer.endRow - 1 - highest} * layer.width;
    constexpr int32_t kLinePixels = 64 / int32_t{sizeof(Color32)};
    for (int32_t row = highest; row >= lowest; --row, layerRow += layer.width) {
        for (int32_t i = 0; i < layer.pixels; i += kLinePixels)
            __builtin_prefetch(layerRow + i, 0, 2);
    }
}

// Marks the strips of canvas rows [low, end) that layer n covers, if it is a Normal layer: called
// for the batch's layers from the highest down (Occlusion.h).
void CoverLayer(const Batch& batch, int n, Cover& cover, int32_t low, int32_t end) {
    const PlacedLayer& layer = batch.layers[n];
    if (!layer.occludes || !cover.Records()) return;
    const int32_t lowest = layer.lowRow > low ? layer.lowRow : low;
    const int32_t highest = (layer.endRow < end ? layer.endRow : end) - 1;
    const Color32* layerRow = layer.top + int64_t{layer.endRow - 1 - highest} * layer.width;
    CoverTally tally;
    for (int32_t row = highest; row >= lowest && tally.Worthwhile(); --row) {
        cover.CoverRow(uint8_t(n + 1), row, layerRow, layer.firstCol, layer.pixels, tally);
        layerRow += layer.width;
    }
}

// How often a batch whose coverage stopped paying seeks it again, in bands.
constexpr int32_t kCoverProbeBands = 16;

// Each band, from the top of the canvas down, takes every layer of the batch in stack order, so
// each canvas pixel still receives the layers in stack order, and each layer is still read in its
// memory order, band after band. A layer leaves out the strips that a later one covers in its
// band; the lowest layer of the batch covers none of the batch, so its coverage is not sought.
// Seeking coverage reads the layers once more before they are blended, which costs where little
// is covered (sprites too few to overlap): after a band whose coverage did not pay for its tests,
// it is sought only every kCoverProbeBands bands until it pays again.
void DrawBatch(NativeArray<Color32>& canvas, const RectInt& canvasRect, const Batch& batch) {
    if (batch.count == 0) return;
    const int32_t bandRows = BatchBandRows(canvasRect.width, batch);
    Cover cover;
    bool seek = true;
    int32_t band = 0;
    for (int32_t end = canvasRect.height; end > 0; end -= bandRows, ++band) {
        const int32_t low = end > bandRows ? end - bandRows : 0;
        cover.Start(canvasRect.width, low, end);
        if (seek || band % kCoverProbeBands == 0) {
            for (int n = batch.count - 1; n >= 1; --n) {
                PrefetchBandRows(batch.layers[n - 1], low, end);
                CoverLayer(batch, n, cover, low, end);
            }
            seek = cover.Paid();
        }
        for (int n = 0; n < batch.count; ++n) {
            const uint8_t mark = uint8_t(n + 1);
            DrawPlacedRows(batch.layers[n], canvas.buffer, canvasRect.width, low, end,
                           cover.Top() > mark ? &cover : nullptr, mark);
        }
    }
}

}  // namespace

// The sixteen-lane kernels where they run, else the eight-lane ones. The objects built for the
// tests take one family whatever the processor: PIXCOMP_MERGE_LANES 8 or 16.
void SetUpLanes() {
#if PIXCOMP_MERGE_LANES == 16
    const bool sixteen = true;
#elif PIXCOMP_MERGE_LANES == 8
    const bool sixteen = false;
#else
    const bool sixteen = blend::SixteenLanesRun();
#endif
    const RowKernels* chosen = sixteen ? &kSixteenLaneRowKernels : &kRowKernels<Avx2>;
    __atomic_store_n(&gRowKernels, chosen, __ATOMIC_RELAXED);
}

// The canvas rows of a placed layer are disjoint and its blends make no host call, so their
// order is not observable: they are blended in the order the layer lies in memory (from its first
// stored row, the highest canvas row, down), one forward stream the hardware prefetches, instead
// of a walk that steps back two rows after each row.
void DrawLayer(NativeArray<Color32>& canvas, const RectInt& canvasRect, const Color32* layer,
               const RectInt& rect, BlendModes mode) {
    const LayerPlan plan = PlanLayer(canvas, canvasRect, layer, rect, mode);
    switch (plan.take) {
        case LayerTake::Nothing:
            return;
        case LayerTake::Placed:
            return DrawPlacedRows(plan.placed, canvas.buffer, canvasRect.width, plan.placed.lowRow,
                                  plan.placed.endRow);
        case LayerTake::RowByRow:
            return DrawRowByRow(canvas, canvasRect, plan.clip, layer, rect, mode);
        case LayerTake::Definition:
            return DrawLayerPlain(canvas, canvasRect, layer, rect, mode);
    }
}

// Batches of proven layers, each proven in full before its first pixel is blended: a batch's
// blends make no host call, so nothing the host can observe tells its order from the definition's.
int32_t DrawProvenLayers(NativeArray<Color32>& canvas, const RectInt& canvasRect,
                         const NativeArray<intptr_t>& textures,
                         const NativeArray<RectInt>& textureSizes,
                         const NativeArray<BlendModes>& blendModes, int32_t first) {
    Batch batch;
    int32_t i = first;
    for (;;) {
        i = ProveBatch(canvas, canvasRect, textures, textureSizes, blendModes, i, batch);
        DrawBatch(canvas, canvasRect, batch);
        // A full batch may stop short of a layer that fails; only a short one surely has.
        if (batch.count < kBatchLayers) return i;
    }
}

}  // namespace pixcomp::merge

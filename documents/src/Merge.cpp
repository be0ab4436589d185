/*
 * Merges layers into one image through the library's routines and hands it back with its top row
 * first. Rectangles are gathered and measured in 64 bits before the library is asked for anything,
 * so an oversized canvas is refused early. The merge then fills a block of host memory, which is
 * checked, flipped in place and copied into the result. A lease returns that block on success and
 * on failure alike.
 */
#include <pixcomp/documents/Merge.h>
#include <pixcomp/documents/Messages.h>
#include <pixcomp/documents/Progress.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

namespace pixcomp::documents {
namespace {

// Only the far edges need a check: x = 2147483000 with width 1000 ends at 2147484000, past
// 2147483647, and is refused.
RectInt Placement(const Layer& layer) {
    constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();
    if (layer.x + int64_t{layer.image->width} > kLargest ||
        layer.y + int64_t{layer.image->height} > kLargest) {
        throw Error(layer.name, "placed at " + std::to_string(layer.x) + "," +
                                    std::to_string(layer.y) +
                                    " it reaches beyond the 32-bit coordinate range");
    }
    return {layer.x, layer.y, layer.image->width, layer.image->height};
}

// The owner's share of the canvas: whatever happens after the merge, it goes back to the host.
class CanvasLease {
  public:
    CanvasLease(const Routines& library, NativeArray& canvas)
        : library_(library), canvas_(canvas) {}
    // The array is held by reference, so this sees the buffer the merge stored after the lease was
    // made. A null buffer means there is nothing to return.
    ~CanvasLease() {
        if (canvas_.buffer != nullptr) library_.DisposeCanvas(canvas_);
    }
    CanvasLease(const CanvasLease&) = delete;
    CanvasLease& operator=(const CanvasLease&) = delete;

  private:
    const Routines& library_;
    NativeArray& canvas_;
};

// The canvas that covers `rects`, measured in 64 bits: its width may not fit in 32, and the
// library's own rectangle would then show a wrapped one.
struct CanvasSize {
    int64_t width = 0;
    int64_t height = 0;

    // Unsigned, because two sides near 2^32 give a product beyond the signed 64-bit range.
    uint64_t Pixels() const { return uint64_t(width) * uint64_t(height); }
    std::string Text() const { return std::to_string(width) + " x " + std::to_string(height); }
};

// Needs at least one rectangle, since front() of an empty vector is undefined. Spans of x = -10,
// width 20 and x = 5, width 30 run from -10 to 35, so the width is 45.
CanvasSize SizeCovering(const std::vector<RectInt>& rects) {
    int64_t left = rects.front().x, bottom = rects.front().y;
    int64_t right = left + rects.front().width, top = bottom + rects.front().height;
    for (const RectInt& rect : rects) {
        left = std::min<int64_t>(left, rect.x);
        bottom = std::min<int64_t>(bottom, rect.y);
        right = std::max(right, int64_t{rect.x} + rect.width);
        top = std::max(top, int64_t{rect.y} + rect.height);
    }
    return {right - left, top - bottom};
}

void CheckPixelCount(const CanvasSize& size, const std::string& subject) {
    if (size.Pixels() > uint64_t{kMaxPixels}) {
        throw Error(subject,
                    "too large: a canvas of " + PixelLimitReason(size.Pixels(), size.Text()));
    }
}

// Runs `call` (a routine that takes memory from the host's allocator), with a failure that
// follows an allocation the host could not give said as `shortage`: the library reports only
// the null block it was handed, which names no size.
template <class Call>
void CallNeedingMemory(const Routines& library, const std::string& subject,
                       const std::string& shortage, Call&& call) {
    // The count is compared across the call because the failure itself does not tell a shortage
    // from another error.
    const size_t failedBefore = library.FailedAllocations();
    try {
        call();
    } catch (const host::Failure& failure) {
        if (library.FailedAllocations() == failedBefore) throw ReportError(subject, failure);
        throw Error(subject, shortage);
    }
}

}  // namespace

Canvas MergeLayers(const Routines& library, const std::vector<Layer>& layers,
                   const std::vector<RectInt>& extraRects, const std::string& subject) {
    std::vector<const Color32*> pixels;
    std::vector<RectInt> rects;
    std::vector<BlendModes> modes;
    for (const Layer& layer : layers) {
        pixels.push_back(layer.image->pixels.data());
        rects.push_back(Placement(layer));
        modes.push_back(layer.mode);
    }
    // Extra rectangles widen the canvas but bring no pixels or mode. They go last so that the
    // index of a layer stays the same in all three vectors.
    rects.insert(rects.end(), extraRects.begin(), extraRects.end());

    const CanvasSize size = SizeCovering(rects);
    CheckPixelCount(size, subject);
    Canvas canvas;
    canvas.rect = LibraryCall(subject, [&] { return library.GetCombinedRect(rects); });

    Progress progress;
    progress.Start(
        "merging " + std::to_string(layers.size()) + " layers into a " + size.Text() + " canvas",
        static_cast<int64_t>(size.Pixels()), 0);
    MergeOutput output{};
    // Made before the merge, so the block goes back even if a later step throws. Being declared
    // after `output`, the lease is destroyed first, while the array it refers to still exists.
    CanvasLease lease(library, output.mergedTexture);
    const std::string bytes = std::to_string(size.Pixels() * sizeof(Color32)) + " bytes";
    CallNeedingMemory(
        library, subject, "the canvas of " + size.Text() + " pixels (" + bytes + ") could not be allocated",
        [&] { library.MergeTextures(pixels, rects, modes, output); });
    const NativeArray& merged = output.mergedTexture;
    const int64_t expected = int64_t{canvas.rect.width} * canvas.rect.height;
    // Checked before the buffer is used, as the flip and the copy both trust `expected`. A null
    // buffer is accepted only for an empty canvas.
    if (merged.length != expected || (expected > 0 && merged.buffer == nullptr)) {
        throw Error(subject, "the merge returned " + std::to_string(merged.length) +
                                 " pixels for a canvas of " + std::to_string(expected));
    }
    auto* first = static_cast<Color32*>(merged.buffer);
    CallNeedingMemory(library, subject,
                      "the canvas of " + size.Text() + " pixels could not be turned top row " +
                          "first: FlipTextureY's copy of it (" + bytes + ") could not be allocated",
                      [&] { library.FlipTextureY(first, canvas.rect.width, canvas.rect.height); });
    canvas.image.width = canvas.rect.width;
    canvas.image.height = canvas.rect.height;
    try {
        // The result needs its own copy, taken after the flip, because the lease gives the block
        // back on return.
        canvas.image.pixels.assign(first, first + expected);
    } catch (const std::bad_alloc&) {
        throw Error(subject, "the canvas of " + size.Text() + " pixels could not be copied out " +
                                 "of the merge's block: " + bytes + " more could not be allocated");
    }
    return canvas;
}

}  // namespace pixcomp::documents

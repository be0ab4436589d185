/*
 * Merges placed layers into one canvas whose image starts with the top row. The layers are turned
 * into parallel lists of pixels, rectangles and modes, the combined rectangle is measured and
 * checked, and then the library merges into a host buffer. That buffer is flipped in place, copied
 * into the canvas and given back to the host, also when a step after the merge throws.
 */
#include "Merge.h"

#include <cstdint>
#include <limits>

namespace pixcomp::tool {
namespace {

RectInt Placement(const Layer& layer) {
    constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();
    // Added in 64 bits because the 32-bit sum could overflow: x = 2147483647 with width 1 gives
    // 2147483648 and is refused.
    if (layer.x + int64_t{layer.image->width} > kLargest ||
        layer.y + int64_t{layer.image->height} > kLargest) {
        throw ToolError(layer.name, "placed at " + std::to_string(layer.x) + "," +
                                        std::to_string(layer.y) +
                                        " it reaches beyond the 32-bit coordinate range");
    }
    return {layer.x, layer.y, layer.image->width, layer.image->height};
}

// The owner's share of the canvas: whatever happens after the merge, it goes back to the host.
class CanvasLease {
  public:
    explicit CanvasLease(NativeArray& canvas) : canvas_(canvas) {}
    ~CanvasLease() {
        if (canvas_.buffer != nullptr) host::Host::Instance().Dispose(canvas_);
    }
    CanvasLease(const CanvasLease&) = delete;
    CanvasLease& operator=(const CanvasLease&) = delete;

  private:
    NativeArray& canvas_;
};

void CheckPixelCount(const RectInt& rect, const std::string& subject) {
    const int64_t pixels = int64_t{rect.width} * rect.height;
    // The signs are tested apart from the product, since -2 x -3 would pass as 6 pixels.
    if (rect.width < 0 || rect.height < 0 || pixels > kMaxPixels) {
        throw ToolError(subject, "too large: a canvas of " + std::to_string(rect.width) + " x " +
                                     std::to_string(rect.height) +
                                     " pixels exceeds the merge's 32-bit pixel count");
    }
}

}  // namespace

Canvas MergeLayers(const PixcompLibrary& library, const std::vector<Layer>& layers,
                   const std::vector<RectInt>& extraRects, const std::string& subject) {
    std::vector<const Color32*> pixels;
    std::vector<RectInt> rects;
    std::vector<BlendModes> modes;
    for (const Layer& layer : layers) {
        pixels.push_back(layer.image->pixels.data());
        rects.push_back(Placement(layer));
        modes.push_back(layer.mode);
    }
    // Appended last so that index i still pairs a layer's pixels, rectangle and mode; these
    // rectangles have no pixels of their own.
    rects.insert(rects.end(), extraRects.begin(), extraRects.end());

    Canvas canvas;
    canvas.rect = LibraryCall(subject, [&] { return library.GetCombinedRect(rects); });
    CheckPixelCount(canvas.rect, subject);

    MergeOutput output{};
    // Bound before the call so that a buffer is disposed of even when the checks below throw.
    CanvasLease lease(output.mergedTexture);
    LibraryCall(subject, [&] { library.MergeTextures(pixels, rects, modes, output); });
    const NativeArray& merged = output.mergedTexture;
    const int64_t expected = int64_t{canvas.rect.width} * canvas.rect.height;
    // The copy below reads exactly this many pixels; a null buffer passes only for an empty
    // canvas.
    if (merged.length != expected || (expected > 0 && merged.buffer == nullptr)) {
        throw ToolError(subject, "the merge returned " + std::to_string(merged.length) +
                                     " pixels for a canvas of " + std::to_string(expected));
    }
    auto* first = static_cast<Color32*>(merged.buffer);
    LibraryCall(subject,
                [&] { library.FlipTextureY(first, canvas.rect.width, canvas.rect.height); });
    canvas.image.width = canvas.rect.width;
    canvas.image.height = canvas.rect.height;
    canvas.image.pixels.assign(first, first + expected);
    return canvas;
}

}  // namespace pixcomp::tool

/*
 * Wraps the loaded object's entries in C++ calls: values go in as addresses and array records, and
 * results come back as values. The constructor resolves every entry before initializing the
 * object, so the methods only call stored pointers. Input arrays cross as views over memory owned
 * by the caller or by a local vector. The merged canvas alone comes back owned, and someone must
 * dispose of it. Merge chains MergeTextures and FlipTextureY and hands the canvas on only when
 * both succeed.
 */
#include "Library.h"

#include <pixcomp/host/production.h>

#include <algorithm>
#include <stdexcept>

namespace pixcomp::python {
namespace {

using host::production::Borrow;

// Alters the reading rather than the check, so the refusal takes the loader's ordinary path. Text
// that matches neither name leaves the real reading as it is.
host::ProcessorReading Processor(std::string_view lacks) {
    host::ProcessorReading reading = host::ReadProcessor();
    if (lacks == "avx2") reading.leaf7Ebx &= ~host::kLeaf7EbxAvx2;
    if (lacks == "avx-state") reading.xcr0 &= ~host::kXcr0YmmState;
    return reading;
}

// The view owns nothing, so the memory must outlive the call it is passed to. Casting const away
// means a caller with const data relies on the entry only reading it, and the length must fit a
// signed 32-bit count.
template <class T>
NativeArray View(T* data, size_t length) {
    return Borrow(const_cast<std::remove_const_t<T>*>(data), static_cast<int32_t>(length));
}

// The constructor indexes this table by mode number, so the row at position n of the mode list
// must be the mode whose value is n.
constexpr const char* kBlendIds[] = {
#define PIXCOMP_PYTHON_BLEND_ID(name, value) PIXCOMP_ID_PixelBlends_##name,
    PIXCOMP_BLEND_MODES(PIXCOMP_PYTHON_BLEND_ID)
#undef PIXCOMP_PYTHON_BLEND_ID
};

}  // namespace

// Members initialize in declaration order, so library_ must stay declared ahead of the entry
// pointers: each of them is looked up through it.
Library::Library(const std::string& path, std::string_view lacks)
    : path_(path),
      library_(path, Processor(lacks)),
      flipTextureY_(library_.Entry<PixcompFlipTextureYFn>(PIXCOMP_ID_TextureTasks_FlipTextureY)),
      addOpacity_(library_.Entry<PixcompAddOpacityFn>(PIXCOMP_ID_TextureTasks_AddOpacity)),
      isEmptyImage_(library_.Entry<PixcompIsEmptyImageFn>(PIXCOMP_ID_ImportUtilities_IsEmptyImage)),
      getCombinedRect_(
          library_.Entry<PixcompGetCombinedRectFn>(PIXCOMP_ID_TextureTasks_GetCombinedRect)),
      fitRectInsideRect_(
          library_.Entry<PixcompFitRectInsideRectFn>(PIXCOMP_ID_TextureTasks_FitRectInsideRect)),
      mergeTextures_(
          library_.Entry<PixcompMergeTexturesFn>(PIXCOMP_ID_TextureTasks_MergeTextures)) {
    for (int mode = 0; mode < BlendModes_Count; ++mode) {
        blends_[mode] = library_.Entry<PixcompBlendFn>(kBlendIds[mode]);
    }
    // Bound only once every entry is there, so an object the module cannot use is never called.
    library_.Initialize(host::production::Resolver());
}

// Values outside the 19 blend as Normal, as in the merge.
Color32 Library::Blend(BlendModes mode, Color32 canvas, Color32 layer) const {
    const bool known = mode >= 0 && mode < BlendModes_Count;
    // The result needs a pixel of its own: every mode but Normal clears its output before reading
    // the inputs, so passing canvas here would blend against a cleared pixel.
    Color32 out{};
    blends_[known ? mode : BlendModes_Normal](&canvas, &layer, &out);
    return out;
}

MergedCanvas Library::Merge(const std::vector<MergeLayer>& layers) const {
    std::vector<const Color32*> pixels;
    std::vector<RectInt> rects;
    std::vector<BlendModes> modes;
    for (const MergeLayer& layer : layers) {
        pixels.push_back(layer.pixels);
        rects.push_back(layer.rect);
        modes.push_back(layer.mode);
    }
    MergeOutput output{};
    MergeTextures(pixels, std::move(rects), std::move(modes), output);
    MergedCanvas canvas{output.combinedRect, output.mergedTexture};
    // MergeTextures has already kept the canvas from being freed with the lent blocks, so if the
    // flip throws, this handler is what gives it back.
    try {
        FlipTextureY(static_cast<Color32*>(canvas.array.buffer), canvas.rect.width,
                     canvas.rect.height);
    } catch (...) {
        DisposeCanvas(canvas.array);
        throw;
    }
    return canvas;
}

bool Library::IsEmptyImage(const Color32* pixels, int32_t count) const {
    NativeArray view = View(pixels, count);
    return (isEmptyImage_(&view) & 0xFF) != 0;  // a bool comes back in the low byte
}

void Library::AddOpacity(Color32* pixels, int32_t count, float opacity) const {
    NativeArray view = View(pixels, count);
    addOpacity_(&view, opacity);
}

// Widens the by-value base until it covers rect. Base {0, 0, 10, 10} with rect {-5, 2, 8, 20}
// gives {-5, 0, 15, 22}: the left edge moves out to -5 and the far y edge to 22.
RectInt Library::FitRectInsideRect(RectInt base, RectInt rect) const {
    fitRectInsideRect_(&base, &rect);
    return base;
}

void Library::FlipTextureY(Color32* pixels, int32_t width, int32_t height) const {
    host::production::LentBlocks lent;  // a failed flip leaves its temporary with the host
    int2 size{width, height};
    // Multiplying in 64 bits avoids signed overflow. A product too large for 32 bits narrows to a
    // length that cannot match the size, as 65536 x 65536 becomes 0, and the entry reports a
    // failure before it moves a pixel.
    flipTextureY_(pixels, static_cast<int32_t>(int64_t{width} * height), &size);
}

void Library::AddOpacity(documents::Image& image, float opacity) const {
    AddOpacity(image.pixels.data(), static_cast<int32_t>(image.pixels.size()), opacity);
}

RectInt Library::GetCombinedRect(std::vector<RectInt> rects) const {
    // The first rectangle seeds the result and the others widen it, so the list must hold at least
    // one.
    NativeArray view = View(rects.data(), rects.size());
    RectInt combined{};
    getCombinedRect_(&view, &combined);
    return combined;
}

// The three lists run parallel: index i describes one layer in each. The entry draws as many
// layers as there are addresses, but sizes the canvas from all the rectangles.
void Library::MergeTextures(const std::vector<const Color32*>& layers, std::vector<RectInt> rects,
                            std::vector<BlendModes> modes, MergeOutput& output) const {
    host::production::LentBlocks lent;  // a failed merge leaves its canvas with the host
    std::vector<intptr_t> addresses(layers.size());
    std::ranges::transform(layers, addresses.begin(),
                           [](const Color32* layer) { return reinterpret_cast<intptr_t>(layer); });
    NativeArray textures = View(addresses.data(), addresses.size());
    NativeArray textureSizes = View(rects.data(), rects.size());
    NativeArray blendModes = View(modes.data(), modes.size());
    mergeTextures_(&textures, &textureSizes, &blendModes, &output);
    // Reached only when the merge did not throw. From here the canvas belongs to whoever holds
    // output, while any other lent block still ends with this scope.
    lent.Keep(output.mergedTexture.buffer);
}

void Library::DisposeCanvas(NativeArray& canvas) const { host::production::Dispose(canvas); }

}  // namespace pixcomp::python

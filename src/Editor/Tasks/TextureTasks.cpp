#include "Editor/Tasks/TextureTasks.h"

#include <bit>
#include <cstddef>

#include "blend/Lanes.h"
#include "diagnostics/Failure.h"
#include "merge/LayerDraw.h"
#include "merge/WrappingMath.h"

namespace pixcomp {

using diagnostics::Raise;

namespace {

// One axis of a rectangle, its position field and its size field. The edges are the position and
// the position plus the size, in wrapping 32-bit arithmetic; a negative size puts the position on
// the larger edge.
template <int32_t RectInt::*Position, int32_t RectInt::*Size>
struct Axis {
    static int32_t Min(const RectInt& rect) {
        const int32_t end = merge::WrappingAdd(rect.*Position, rect.*Size);
        return rect.*Position < end ? rect.*Position : end;
    }
    static int32_t Max(const RectInt& rect) {
        const int32_t end = merge::WrappingAdd(rect.*Position, rect.*Size);
        return rect.*Position > end ? rect.*Position : end;
    }
    // Keeps the far edge where it was.
    static void SetMin(RectInt& rect, int32_t value) {
        const int32_t max = Max(rect);
        rect.*Position = value;
        rect.*Size = merge::WrappingSub(max, value);
    }
    // Measured from the position, so with a negative size the rectangle then spans only from the
    // position to the new edge.
    static void SetMax(RectInt& rect, int32_t value) {
        rect.*Size = merge::WrappingSub(value, rect.*Position);
    }
};

using XAxis = Axis<&RectInt::x, &RectInt::width>;
using YAxis = Axis<&RectInt::y, &RectInt::height>;

// The scaled alpha truncated toward zero and held to 0..255; NaN gives 0. Every opacity in [0, 1]
// keeps the product within 0..255, where this is the truncated product itself.
uint32_t ScaledAlpha(uint32_t alpha, float opacity) {
    const float product = blend::ToFloat(static_cast<int32_t>(alpha)) * opacity;
    if (!(product > 0.0f)) return 0;
    if (product >= 255.0f) return 255;
    return static_cast<uint32_t>(blend::TruncToInt(product));
}

}  // namespace

void TextureTasks::GetCombinedRect(NativeArray<RectInt>& rects, RectInt& combinedRect) {
    combinedRect = rects.get_Item(0);
    for (int32_t i = 1; i < rects.Length(); ++i) {
        RectInt rect = rects.get_Item(i);
        FitRectInsideRect(combinedRect, rect);
    }
}

void TextureTasks::FitRectInsideRect(RectInt& baseRect, RectInt& rectToFitIn) {
    if (XAxis::Min(baseRect) > XAxis::Min(rectToFitIn)) {
        XAxis::SetMin(baseRect, XAxis::Min(rectToFitIn));
    }
    if (YAxis::Min(baseRect) > YAxis::Min(rectToFitIn)) {
        YAxis::SetMin(baseRect, YAxis::Min(rectToFitIn));
    }
    if (XAxis::Max(baseRect) < XAxis::Max(rectToFitIn)) {
        XAxis::SetMax(baseRect, XAxis::Max(rectToFitIn));
    }
    if (YAxis::Max(baseRect) < YAxis::Max(rectToFitIn)) {
        YAxis::SetMax(baseRect, YAxis::Max(rectToFitIn));
    }
}

void TextureTasks::FlipTextureY(Color32* texturePtr, int32_t length, int2& size) {
    const int32_t width = size.x;
    const int32_t height = size.y;
    if (width == 0 || height == 0) return;
    if (length < 0) Raise(diagnostics::kNegativeLength);
    if (width < 0 || height < 0) Raise(diagnostics::kNegativeImageSize);
    if (int64_t{length} != int64_t{width} * int64_t{height}) {
        Raise(diagnostics::kLengthNotImageSize);
    }

    NativeArray<Color32> temporary =
        NativeArray<Color32>::Create(length, NativeArrayOptions::UninitializedMemory);
    Color32* flipped = temporary.GetUnsafePtr();
    if (length > 0 && texturePtr == nullptr) Raise(diagnostics::kNullDestination);
    if (length > 0 && flipped == nullptr) Raise(diagnostics::kNullSource);

    // Offsets and byte counts in 64 bits: an image may hold more bytes than a signed 32-bit count.
    const size_t rowPixels = static_cast<size_t>(width);
    for (int32_t row = 0; row < height; ++row) {
        const size_t sourceRow = static_cast<size_t>(height - 1 - row);
        __builtin_memcpy(flipped + static_cast<size_t>(row) * rowPixels,
                         texturePtr + sourceRow * rowPixels, rowPixels * sizeof(Color32));
    }
    __builtin_memcpy(texturePtr, flipped, static_cast<size_t>(length) * sizeof(Color32));
    temporary.Dispose();
}

void TextureTasks::AddOpacity(NativeArray<Color32>& texture, float opacity) {
    Color32* pixels = texture.GetUnsafePtr();
    const int32_t length = texture.Length();
    for (int32_t i = 0; i < length; ++i) {
        const uint32_t word = std::bit_cast<uint32_t>(texture.get_Item(i));
        const uint32_t alpha = ScaledAlpha(word >> 24, opacity);
        pixels[i] = std::bit_cast<Color32>((word & 0x00FFFFFFu) | (alpha << 24));
    }
}

namespace {

// A layer's rectangle, its four fields read as four checked reads of the same element.
RectInt ReadLayerRect(NativeArray<RectInt>& textureSizes, int32_t i) {
    RectInt rect;
    rect.x = textureSizes.get_Item(i).x;
    rect.y = textureSizes.get_Item(i).y;
    rect.width = textureSizes.get_Item(i).width;
    rect.height = textureSizes.get_Item(i).height;
    return rect;
}

// The canvas length, width x height in signed 32 bits. A true product outside that range would
// wrap to a canvas that does not cover its rectangle; it gets the report of a negative length,
// before the host is asked for anything, so that a host sees one failure for a canvas that does
// not fit.
int32_t CanvasLength(const RectInt& combinedRect) {
    const int64_t pixels = int64_t{combinedRect.height} * int64_t{combinedRect.width};
    if (pixels < INT32_MIN || pixels > INT32_MAX) Raise(diagnostics::kNegativeLength);
    return static_cast<int32_t>(pixels);
}

}  // namespace

void TextureTasks::MergeTextures(NativeArray<intptr_t>& textures,
                                 NativeArray<RectInt>& textureSizes,
                                 NativeArray<BlendModes>& blendModes, MergeOutput& output) {
    RectInt combinedRect;
    GetCombinedRect(textureSizes, combinedRect);
    const int32_t length = CanvasLength(combinedRect);
    NativeArray<Color32> canvas =
        NativeArray<Color32>::Create(length, NativeArrayOptions::ClearMemory);
    for (int32_t i = 0; i < textures.Length(); ++i) {
        // Layers whose reads and drawing need no host call are drawn together; the first that
        // may call the host or fail is read and drawn here, in the defined order.
        i = merge::DrawProvenLayers(canvas, combinedRect, textures, textureSizes, blendModes, i);
        if (i >= textures.Length()) break;
        const intptr_t texture = textures.get_Item(i);
        const BlendModes mode = blendModes.get_Item(i);
        const RectInt rect = ReadLayerRect(textureSizes, i);
        if (rect.height <= 0 || rect.width <= 0) continue;
        // A layer with pixels and no address would be read from the null page.
        if (texture == 0) Raise(diagnostics::kNullTextures);
        merge::DrawLayer(canvas, combinedRect, reinterpret_cast<const Color32*>(texture), rect,
                         mode);
    }
    output.combinedRect = combinedRect;
    output.mergedTexture = canvas.ToRecord();
}

}  // namespace pixcomp

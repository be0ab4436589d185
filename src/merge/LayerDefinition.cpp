/*
 * Draws a layer pixel by pixel, with no clipping worked out ahead. DrawLayerPlain picks the blend
 * kernel once and drops rows off the canvas; DrawRowChecked then tests, blends and stores each
 * remaining row's pixels.
 */
#include "merge/LayerDefinition.h"

#include "merge/PixelWords.h"
#include "merge/WrappingMath.h"

namespace pixcomp::merge {

void DrawRowChecked(NativeArray<Color32>& canvas, const RectInt& canvasRect,
                    const Color32* layerRow, int32_t dx, int32_t row, Span columns,
                    PixelKernel blendPixel) {
    // Wraps at 32 bits: a 65536 by 65536 canvas gives 0, so only k == 0 gets past the index test
    // below.
    const int32_t canvasSize = WrappingMul(canvasRect.width, canvasRect.height);
    const int32_t rowStart = WrappingMul(canvasRect.width, row);
    for (int32_t x = columns.first; x < columns.end; ++x) {
        const int32_t col = WrappingAdd(dx, x);
        if (col < 0 || col >= canvasRect.width) continue;
        const int32_t k = WrappingAdd(rowStart, col);
        // The merge's own index test, as it is defined: k == canvasSize passes it and is then
        // refused by the canvas read's element check, with that check's report.
        if (k < 0 || k > canvasSize) continue;
        // Loaded inside the loop, so where layer and canvas memory overlap, a pixel sees what
        // earlier ones wrote.
        const int32_t inWord = LoadWord(layerRow + x);
        const Color32 prevOutColor = canvas.get_Item(k);
        const int32_t outWord = blendPixel(LoadWord(&prevOutColor), inWord);
        Color32 outColor;
        StoreWord(&outColor, outWord);
        canvas.set_Item(k, outColor);
    }
}

void DrawLayerPlain(NativeArray<Color32>& canvas, const RectInt& canvasRect, const Color32* layer,
                    const RectInt& rect, BlendModes mode) {
    const PixelKernel blendPixel = blend::KernelFor<blend::Scalar>(mode);
    const int32_t dx = WrappingSub(rect.x, canvasRect.x);
    const int32_t dy = WrappingSub(rect.y, canvasRect.y);
    for (int32_t y = 0; y < rect.height; ++y) {
        const int32_t row = WrappingAdd(dy, y);
        if (row < 0 || row >= canvasRect.height) continue;
        // Passes the full width and leaves clipping to the column test: with dx = -2, x = 0 and 1
        // are skipped and x = 2 lands on column 0.
        DrawRowChecked(canvas, canvasRect, LayerRow(layer, rect, y), dx, row, Span{0, rect.width},
                       blendPixel);
    }
}

}  // namespace pixcomp::merge

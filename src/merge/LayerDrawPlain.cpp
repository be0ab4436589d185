// The plain objects' layer drawing: the definition alone, for the differential tests and the
// benchmarks to hold the fast objects against.
#include "merge/LayerDefinition.h"
#include "merge/LayerDraw.h"

namespace pixcomp::merge {

// The definition runs one lane at a time on any processor.
void SetUpLanes() {}

void DrawLayer(NativeArray<Color32>& canvas, const RectInt& canvasRect, const Color32* layer,
               const RectInt& rect, BlendModes mode) {
    DrawLayerPlain(canvas, canvasRect, layer, rect, mode);
}

// Nothing is proven: every layer is read and drawn by the merge itself.
int32_t DrawProvenLayers(NativeArray<Color32>&, const RectInt&, const NativeArray<intptr_t>&,
                         const NativeArray<RectInt>&, const NativeArray<BlendModes>&,
                         int32_t first) {
    return first;
}

}  // namespace pixcomp::merge

// GetCombinedRect on fuzzer-chosen views of rectangles, and FitRectInsideRect on any two
// rectangles, whose 32-bit sums wrap.
#include "FuzzHost.h"
#include "FuzzInputs.h"

namespace pixcomp::fuzz {
namespace {

void FuzzRects(FuzzedDataProvider& input) {
    const auto combine = Entry<PixcompGetCombinedRectFn>(PIXCOMP_ID_TextureTasks_GetCombinedRect);
    const auto fit = Entry<PixcompFitRectInsideRectFn>(PIXCOMP_ID_TextureTasks_FitRectInsideRect);

    Scenario scenario(input);
    RectInt base = FuzzedRect(input), other = FuzzedRect(input);
    Require(scenario.Run([&] { fit(&base, &other); }), "FitRectInsideRect failed");
    FuzzedView<RectInt> rects(input, 10);
    for (int32_t i = rects.first; i <= rects.last; ++i) rects[i] = FuzzedRect(input);
    RectInt combined = FuzzedRect(input);
    scenario.Run([&] { combine(&rects.record, &combined); });
    Require(scenario.Unreturned() == 0, "GetCombinedRect kept memory from the host");
}

}  // namespace

void FuzzOne(FuzzedDataProvider& input) { FuzzRects(input); }

}  // namespace pixcomp::fuzz

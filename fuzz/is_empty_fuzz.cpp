// IsEmptyImage on fuzzer-chosen views, mostly of transparent pixels so that scans run far.
#include "FuzzHost.h"
#include "FuzzInputs.h"

namespace pixcomp::fuzz {
namespace {

void FuzzIsEmpty(FuzzedDataProvider& input) {
    const auto isEmpty = Entry<PixcompIsEmptyImageFn>(PIXCOMP_ID_ImportUtilities_IsEmptyImage);

    Scenario scenario(input);
    FuzzedView<Color32> image(input, 300);
    for (int32_t i = image.first; i <= image.last; ++i) {
        image[i] = FuzzedPixel(input);
        if (input.ConsumeIntegralInRange(0, 15) != 0) image[i].a = 0;
    }

    uint32_t answer = 0;
    const bool returned = scenario.Run([&] { answer = isEmpty(&image.record) & 0xFF; });
    Require(scenario.Unreturned() == 0, "IsEmptyImage kept memory from the host");
    if (!returned) return;
    // Having returned, it read every index below the length up to the first visible pixel.
    bool empty = true;
    for (int32_t i = 0; i < image.record.length && empty; ++i) empty = image[i].a == 0;
    Require(answer == (empty ? 1u : 0u), "IsEmptyImage answered wrongly");
}

}  // namespace

void FuzzOne(FuzzedDataProvider& input) { FuzzIsEmpty(input); }

}  // namespace pixcomp::fuzz

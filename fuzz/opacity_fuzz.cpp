// AddOpacity on fuzzer-chosen views and opacities: any float, NaN and infinities included.
#include <vector>

#include "FuzzHost.h"
#include "FuzzInputs.h"

namespace pixcomp::fuzz {
namespace {

void FuzzOpacity(FuzzedDataProvider& input) {
    const auto addOpacity = Entry<PixcompAddOpacityFn>(PIXCOMP_ID_TextureTasks_AddOpacity);

    Scenario scenario(input);
    FuzzedView<Color32> texture(input, 300);
    std::vector<Color32> before;
    // Both bounds are inclusive and before fills in index order, so element i is kept at i -
    // first: with first 2, element 5 is before[3].
    for (int32_t i = texture.first; i <= texture.last; ++i) {
        texture[i] = FuzzedPixel(input);
        before.push_back(texture[i]);
    }
    const float opacity = FuzzedOpacity(input);

    const bool returned = scenario.Run([&] { addOpacity(&texture.record, opacity); });
    // Checked ahead of the early return, so a call that ended in failure must also leave no memory
    // unreturned.
    Require(scenario.Unreturned() == 0, "AddOpacity kept memory from the host");
    if (!returned) return;
    for (int32_t i = texture.first; i <= texture.last; ++i) {
        const Color32 was = before[static_cast<size_t>(i - texture.first)];
        const Color32 is = texture[i];
        Require(was.r == is.r && was.g == is.g && was.b == is.b,
                "AddOpacity changed a colour channel");
        // Alpha may change only below length: with length 4, element 3 is free to differ while
        // element 4 must keep its value.
        if (i >= texture.record.length) Require(was.a == is.a, "AddOpacity wrote past its length");
    }
}

}  // namespace

void FuzzOne(FuzzedDataProvider& input) { FuzzOpacity(input); }

}  // namespace pixcomp::fuzz

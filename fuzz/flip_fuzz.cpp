// FlipTextureY on images in guarded blocks, with the shapes the routine defines: length =
// width x height, a zero width or height (where nothing is touched, even through a null address),
// a negative length, and a null address; plus the host answers of its temporary array.
#include <cstring>
#include <vector>

#include "FuzzHost.h"
#include "FuzzInputs.h"

namespace pixcomp::fuzz {
namespace {

struct Shape {
    int2 size;
    int32_t length;
    bool nullAddress;

    // Only length = width x height with positive sizes defines what the image becomes.
    bool Flips() const { return !nullAddress && size.x > 0 && size.y > 0 && length > 0; }
};

Shape FuzzedShape(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 7)) {
        case 0: {  // nothing to flip
            const int32_t other = input.ConsumeIntegralInRange<int32_t>(-3, 8);
            const bool rows = input.ConsumeBool();
            return {{rows ? other : 0, rows ? 0 : other},
                    input.ConsumeIntegralInRange<int32_t>(-2, 6),
                    input.ConsumeBool()};
        }
        case 1:  // a negative length
            return {{input.ConsumeIntegralInRange<int32_t>(1, 8),
                     input.ConsumeIntegralInRange<int32_t>(1, 8)},
                    input.ConsumeIntegralInRange<int32_t>(-3, -1),
                    input.ConsumeBool()};
        default: {
            const int2 size{input.ConsumeIntegralInRange<int32_t>(1, 40),
                            input.ConsumeIntegralInRange<int32_t>(1, 40)};
            return {size, size.x * size.y, input.ConsumeIntegralInRange(0, 7) == 0};
        }
    }
}

void FuzzFlip(FuzzedDataProvider& input) {
    const auto flip = Entry<PixcompFlipTextureYFn>(PIXCOMP_ID_TextureTasks_FlipTextureY);

    Scenario scenario(input);
    Shape shape = FuzzedShape(input);
    const size_t pixels = shape.length > 0 && !shape.nullAddress ? size_t(shape.length) : 0;
    GuardedBlock block(pixels * sizeof(Color32), input.ConsumeBool());
    auto* image = shape.nullAddress ? nullptr : reinterpret_cast<Color32*>(block.Data());
    for (size_t p = 0; p < pixels; ++p) image[p] = FuzzedPixel(input);
    const std::vector<Color32> before(image, image + pixels);

    const bool returned = scenario.Run([&] { flip(image, shape.length, &shape.size); });
    if (!returned) {
        Require(scenario.Unreturned() <= 1, "a failed flip left more than its temporary");
        return;
    }
    Require(scenario.Unreturned() == 0, "a flip that returned kept its temporary");
    if (!shape.Flips()) return;
    const auto width = static_cast<size_t>(shape.size.x);
    const auto height = static_cast<size_t>(shape.size.y);
    for (size_t row = 0; row < height; ++row) {
        for (size_t column = 0; column < width; ++column) {
            const Color32 was = before[(height - 1 - row) * width + column];
            const Color32 is = image[row * width + column];
            Require(std::memcmp(&was, &is, sizeof was) == 0, "the rows did not come out reversed");
        }
    }
}

}  // namespace

void FuzzOne(FuzzedDataProvider& input) { FuzzFlip(input); }

}  // namespace pixcomp::fuzz

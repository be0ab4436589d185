// Fuzzer-chosen values of the library's domain: pixels, rectangles, blend modes, opacities.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <pixcomp/abi.h>

#include <cstring>
#include <limits>

namespace pixcomp::fuzz {

inline Color32 FuzzedPixel(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 7)) {
        case 0:
            return {0, 0, 0, 0};  // the clear pixel every mode but Normal tests for
        case 1:
            return {input.ConsumeIntegral<uint8_t>(), input.ConsumeIntegral<uint8_t>(),
                    input.ConsumeIntegral<uint8_t>(), 255};
        default:
            return {input.ConsumeIntegral<uint8_t>(), input.ConsumeIntegral<uint8_t>(),
                    input.ConsumeIntegral<uint8_t>(), input.ConsumeIntegral<uint8_t>()};
    }
}

// Mostly small rectangles near the origin, where layers overlap, sometimes any 32-bit fields.
inline RectInt FuzzedRect(FuzzedDataProvider& input) {
    if (input.ConsumeIntegralInRange(0, 7) == 0) {
        return {input.ConsumeIntegral<int32_t>(), input.ConsumeIntegral<int32_t>(),
                input.ConsumeIntegral<int32_t>(), input.ConsumeIntegral<int32_t>()};
    }
    return {input.ConsumeIntegralInRange<int32_t>(-8, 8),
            input.ConsumeIntegralInRange<int32_t>(-8, 8),
            input.ConsumeIntegralInRange<int32_t>(-2, 12),
            input.ConsumeIntegralInRange<int32_t>(-2, 12)};
}

// One of the 19 modes mostly, now and then any 32-bit value, to reach the fallback of values
// outside the list.
inline BlendModes FuzzedMode(FuzzedDataProvider& input) {
    if (input.ConsumeIntegralInRange(0, 7) == 0) return input.ConsumeIntegral<int32_t>();
    return input.ConsumeIntegralInRange<int32_t>(0, BlendModes_Count - 1);
}

// Any float bit pattern sometimes (NaN, infinities, huge values), usually one in [-0.5, 2.5].
inline float FuzzedOpacity(FuzzedDataProvider& input) {
    if (input.ConsumeIntegralInRange(0, 3) == 0) {
        const uint32_t bits = input.ConsumeIntegral<uint32_t>();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    return input.ConsumeFloatingPointInRange(-0.5f, 2.5f);
}

}  // namespace pixcomp::fuzz

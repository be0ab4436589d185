// Signed 32-bit arithmetic that wraps, as the routines' index and rectangle arithmetic is defined
// to: computed in unsigned 32 bits, where wrapping is defined, and converted back.
#pragma once

#include <cstdint>

namespace pixcomp::merge {

constexpr int32_t WrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

constexpr int32_t WrappingSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

constexpr int32_t WrappingMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace pixcomp::merge

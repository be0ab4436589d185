// The blend kernels at sixteen lanes, built for AVX-512 in their own translation unit
// (Lanes16Kernels.cpp) so that the suite around them runs, and skips, on any processor.
#pragma once

#include <array>
#include <cstdint>

namespace pixcomp::test {

using Words16 = std::array<uint32_t, 16>;

// The kernel of BlendModes value `mode` on sixteen canvas and layer pixel words at once.
Words16 BlendSixteen(int32_t mode, const Words16& prev, const Words16& in);

}  // namespace pixcomp::test

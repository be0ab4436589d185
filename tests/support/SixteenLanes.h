// Whether the tests may run the sixteen-lane kernels here, as the C runtime finds it (the
// library's own finding is tested against this), and what they say where they may not.
#pragma once

namespace pixcomp::test {

inline bool SixteenLanesRunHere() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
}

inline constexpr const char* kNoSixteenLanes =
    "this processor (or its system) has no AVX-512 F, BW, DQ and VL: the sixteen-lane kernels "
    "are not run here";

}  // namespace pixcomp::test

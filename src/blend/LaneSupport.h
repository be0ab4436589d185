// Which lane families the processor runs, asked of the processor itself: the object has no C
// runtime to ask, and hosts may run it on processors with AVX2 alone.
#pragma once

#include <cpuid.h>

#include <cstdint>

namespace pixcomp::blend {

// The features of XCR0 the system must save for AVX-512: SSE and AVX state (bits 1, 2), and the
// opmask, the upper halves of ZMM0-15 and ZMM16-31 (bits 5, 6, 7).
constexpr uint64_t kAvx512State = 0xE6;

inline uint64_t ExtendedControlRegister0() {
    uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return uint64_t{high} << 32 | low;
}

// Whether the sixteen-lane family (Lanes16.h) runs here: AVX-512 F, BW, DQ and VL in CPUID leaf
// 7, and a system that saves their state (OSXSAVE, then XCR0).
inline bool SixteenLanesRun() {
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid(1, eax, ebx, ecx, edx);
    if ((ecx & bit_OSXSAVE) == 0) return false;
    if ((ExtendedControlRegister0() & kAvx512State) != kAvx512State) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    constexpr unsigned kFeatures = bit_AVX512F | bit_AVX512BW | bit_AVX512DQ | bit_AVX512VL;
    return (ebx & kFeatures) == kFeatures;
}

}  // namespace pixcomp::blend

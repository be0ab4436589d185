// Whether this processor and its OS can run libpixcomp.so, which is built for AVX2 throughout.
#include <cpuid.h>

#include "pixcomp/host.h"

namespace pixcomp::host {
namespace {

// XGETBV raises #UD unless the OS set CR4.OSXSAVE, so it is read only under that bit. Inline
// assembly, because the intrinsic would need the host built for XSAVE.
uint64_t ReadXcr0() {
    uint32_t low = 0;
    uint32_t high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (uint64_t{high} << 32) | low;
}

}  // namespace

ProcessorReading ReadProcessor() {
    ProcessorReading reading;
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
    reading.maxLeaf = __get_cpuid_max(0, nullptr);
    if (reading.maxLeaf >= 1) {
        __cpuid(1, eax, ebx, ecx, edx);
        reading.leaf1Ecx = ecx;
    }
    if (reading.maxLeaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        reading.leaf7Ebx = ebx;
    }
    if ((reading.leaf1Ecx & kLeaf1EcxOsxsave) != 0) reading.xcr0 = ReadXcr0();
    return reading;
}

// Leaf 7 beyond the highest leaf answers with another leaf's words, so its bits count only when
// the leaf exists. AVX2 is usable only with AVX, and both only when the OS saves the whole YMM
// registers on a switch (XCR0 bits 1 and 2, which XGETBV can be asked for only under OSXSAVE).
std::optional<std::string> ProcessorRefusal(const ProcessorReading& reading) {
    const bool avx2 = (reading.leaf1Ecx & kLeaf1EcxAvx) != 0 && reading.maxLeaf >= 7 &&
                      (reading.leaf7Ebx & kLeaf7EbxAvx2) != 0;
    if (!avx2) return "this processor lacks AVX2, which libpixcomp.so needs";
    constexpr uint64_t kAvxState = kXcr0XmmState | kXcr0YmmState;
    const bool saved =
        (reading.leaf1Ecx & kLeaf1EcxOsxsave) != 0 && (reading.xcr0 & kAvxState) == kAvxState;
    if (!saved) {
        return "the operating system does not save the AVX (YMM) registers, which libpixcomp.so "
               "needs";
    }
    return std::nullopt;
}

}  // namespace pixcomp::host

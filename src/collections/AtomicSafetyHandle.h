// The access tests on a view's AtomicSafetyHandle. A handle grants access while its version equals
// the host's current version word under the test's mask; each mask ignores the access bits that
// do not matter to the test. The word is read afresh at every test: the host may change it at any
// time, from any thread. The host is asked only when a test fails, and then decides itself.
#pragma once

#include <cstdint>

#include "pixcomp/abi.h"

namespace pixcomp::access {

// The boundary's masks: read ignores bits 1 and 2, write bits 0 and 2, exists all three.
inline constexpr uint32_t kReadMask = PIXCOMP_ACCESS_READ_MASK;
inline constexpr uint32_t kWriteMask = PIXCOMP_ACCESS_WRITE_MASK;
inline constexpr uint32_t kExistsMask = PIXCOMP_ACCESS_EXISTS_MASK;

inline bool TestPasses(const AtomicSafetyHandle& handle, uint32_t mask) {
    // A relaxed atomic load is one plain 32-bit load that the compiler may neither cache nor
    // merge across accesses.
    const uint32_t word = __atomic_load_n(handle.versionWord, __ATOMIC_RELAXED);
    return static_cast<uint32_t>(handle.version) == (word & mask);
}

// The host's judgement after a failed test, given a stack copy of the handle. Each returns only
// when the host allows the access.
[[gnu::cold, gnu::noinline]] void AskHostToRead(const AtomicSafetyHandle& handle);
[[gnu::cold, gnu::noinline]] void AskHostToWrite(const AtomicSafetyHandle& handle);

inline void CheckReadAndThrow(const AtomicSafetyHandle& handle) {
    if (!TestPasses(handle, kReadMask)) [[unlikely]] {
        AskHostToRead(handle);
    }
}

inline void CheckWriteAndThrow(const AtomicSafetyHandle& handle) {
    if (!TestPasses(handle, kWriteMask)) [[unlikely]] {
        AskHostToWrite(handle);
    }
}

}  // namespace pixcomp::access

// The floating-point environment at the boundary. The library's arithmetic is defined in the
// processor's default SSE state: round to nearest, no flush-to-zero, no denormals-are-zero, every
// exception masked. A host may call from a thread that runs otherwise (audio threads flush
// denormals, debug builds unmask exceptions), so every entry runs its routine in that state and
// every call back into the host runs in the host's own.
//
// Only MXCSR matters: the library executes no x87 instruction, so the x87 control word never
// takes part. The control bits (rounding, FTZ, DAZ, masks) are the caller's and come back
// exactly; the status flags are sticky and only ever gain bits, so a flag the caller or the host
// had raised stays raised and one the library's arithmetic raised may stay too.
//
// While an entry runs in a switched state, the caller's control bits are kept per thread, so that
// the one way to call the host can put them back before the host runs. The host's abort and check
// services may throw or longjmp through the library's frames, so they run with nothing left for
// the library to undo: the caller's bits are in place and the per-thread record is clear.
//
// This header includes nothing else of the library: the entries and the host-call path both build
// on it.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

namespace pixcomp::services {

inline constexpr uint32_t kStatusFlags = 0x003F;        // invalid .. inexact, sticky
inline constexpr uint32_t kControlBits = 0xFFC0;        // DAZ, the six masks, rounding, FTZ
inline constexpr uint32_t kDefinitionControl = 0x1F80;  // all masked, to nearest, no FTZ/DAZ

// While an entry runs switched on this thread: the caller's control bits XOR the definition's,
// which is never 0, in bits 6 to 15, and the flags raised by the host in its services so far in
// bits 0 to 5. 0 otherwise: outside any entry, inside one whose caller runs in the definition's
// state (nothing to put back), and while the host runs. A service that calls an entry again
// therefore starts it from 0, and one that leaves the library's frames leaves 0 behind.
// Initial-exec: a fixed offset from the thread pointer, so no call and no runtime library, in the
// freestanding object too.
[[gnu::tls_model("initial-exec")]] inline constinit thread_local uint32_t tSwitchedCaller = 0;

// The intrinsics, not inline assembly: both compilers order every SSE arithmetic instruction
// after the ldmxcsr before it (GCC treats it as a scheduling barrier, clang as a write of MXCSR
// that the arithmetic reads). The work that must run in one state or the other is also always an
// opaque call: a routine in another translation unit, or a host service through its slot.
inline uint32_t ReadMxcsr() { return _mm_getcsr(); }
inline void WriteMxcsr(uint32_t value) { _mm_setcsr(value); }

// Control bits `control`, with every flag now raised kept raised.
inline void SetControl(uint32_t control) { WriteMxcsr(control | (ReadMxcsr() & kStatusFlags)); }

// Runs the rest of an entry whose caller's MXCSR is `caller` with the definition's control bits.
// On return MXCSR is the caller's again, with the flags the host raised in its services added;
// the library's own (a discarded lane's division by zero, say) are not passed on, which spares a
// second read.
template <class Work>
[[gnu::noinline]] auto RunSwitched(uint32_t caller, Work work) {
    WriteMxcsr(kDefinitionControl | (caller & kStatusFlags));
    tSwitchedCaller = (caller & kControlBits) ^ kDefinitionControl;
    struct Restore {
        uint32_t caller;
        ~Restore() {
            const uint32_t hostFlags = tSwitchedCaller & kStatusFlags;
            tSwitchedCaller = 0;
            WriteMxcsr(caller | hostFlags);
        }
    } restore{caller};
    return work();
}

// The entry's guard: one read of MXCSR, and a write only when the caller's control bits differ
// from the definition's, so a host in the default state pays the read alone.
template <class Work>
[[gnu::always_inline]] inline auto RunInDefinitionEnvironment(Work work) {
    const uint32_t caller = ReadMxcsr();
    if ((caller & kControlBits) == kDefinitionControl) [[likely]] {
        return work();
    }
    return RunSwitched(caller, work);
}

// A call into the host from inside an entry: in the caller's control bits, and back in the
// definition's when it returns. A service that never returns leaves the thread as the caller had
// it, with no record left behind: the library is built without exceptions, so the destructors
// here and in RunSwitched run on return alone, and a service that throws or jumps out skips them
// with nothing left for them to do.
template <class Service, class... Args>
auto CallInCallerEnvironment(Service service, Args... args) {
    const uint32_t switched = tSwitchedCaller;
    if (switched == 0) [[likely]] {
        return service(args...);
    }
    tSwitchedCaller = 0;
    SetControl((switched & kControlBits) ^ kDefinitionControl);
    struct Reenter {
        uint32_t switched;
        ~Reenter() {
            const uint32_t flags = ReadMxcsr() & kStatusFlags;
            WriteMxcsr(kDefinitionControl | flags);
            tSwitchedCaller = switched | flags;
        }
    } reenter{switched};
    return service(args...);
}

}  // namespace pixcomp::services

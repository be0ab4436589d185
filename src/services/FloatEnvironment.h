// The floating-point environment at the boundary. The library's arithmetic is defined in the
// processor's default SSE state: round to nearest, no flush-to-zero, no denormals-are-zero, every
// exception masked. A host may call from a thread that runs otherwise (audio threads flush
// denormals, debug builds unmask exceptions), so every entry that runs float arithmetic runs it in
// that state and every call back into the host runs in the host's own.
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
// This header includes nothing of the library but the boundary's MXCSR layout: the entries and
// the host-call path both build on it.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

#include "pixcomp/abi.h"

namespace pixcomp::services {

inline constexpr uint32_t kStatusFlags = PIXCOMP_MXCSR_FLAG_BITS;
inline constexpr uint32_t kControlBits = PIXCOMP_MXCSR_CONTROL_BITS;
inline constexpr uint32_t kDefinitionControl = PIXCOMP_MXCSR_DEFAULT_STATE;

// The thread's record of an entry that runs switched, the caller's control bits swapped out for
// the definition's. All zero otherwise: outside any entry, inside one whose caller runs in the
// definition's state (nothing to put back), and while the host runs, so a service that calls an
// entry again starts it from zero and one that leaves the library's frames leaves zero behind.
// Both fields keep MXCSR's bit positions (control in 6 to 15, flags in 0 to 5), in 4 bytes.
struct SwitchedCall {
    // The control bits in which the caller's state differs from the definition's, the caller's
    // own XOR the definition's: never 0 while the record is in use, which is how it is told
    // apart from a clear one. The caller's bits are this XOR the definition's again, and exactly
    // those are back in MXCSR before each service runs and when the entry returns.
    uint16_t callerControlDifference;
    // Every status flag MXCSR held when one of this call's services returned: the caller's own,
    // those the host raised in the service, and those the library's arithmetic had raised before
    // the service was called. When the entry returns, MXCSR holds the caller's control bits,
    // the caller's own flags and these; a flag raised only after the last service returned (or
    // in a call that made none) does not reach the caller.
    uint16_t flagsAtServiceReturn;
};

// Initial-exec: a fixed offset from the thread pointer, so no call and no runtime library, in the
// freestanding object too.
[[gnu::tls_model("initial-exec")]] inline constinit thread_local SwitchedCall tSwitchedCall{};

// The intrinsics, not inline assembly: both compilers order every SSE arithmetic instruction
// after the ldmxcsr before it (GCC treats it as a scheduling barrier, clang as a write of MXCSR
// that the arithmetic reads). The work that must run in one state or the other is also always an
// opaque call: an entry's routine in another translation unit, or a host service through its
// slot. So no float instruction moves across a write below, in either direction.
inline uint32_t ReadMxcsr() { return _mm_getcsr(); }
inline void WriteMxcsr(uint32_t value) { _mm_setcsr(value); }

// Control bits `control`, with every flag now raised kept raised.
inline void SetControl(uint32_t control) { WriteMxcsr(control | (ReadMxcsr() & kStatusFlags)); }

// Runs the rest of an entry whose caller's MXCSR is `caller` with the definition's control bits.
// On return MXCSR is `caller` with the record's flags added (see SwitchedCall); the flags the
// library raises after its last service call (a discarded lane's division by zero, say) are not
// passed on, which spares a second read.
template <class Work>
[[gnu::noinline]] auto RunSwitched(uint32_t caller, Work work) {
    WriteMxcsr(kDefinitionControl | (caller & kStatusFlags));
    tSwitchedCall = {static_cast<uint16_t>((caller & kControlBits) ^ kDefinitionControl), 0};
    struct Restore {
        uint32_t caller;
        ~Restore() {
            const uint32_t flags = tSwitchedCall.flagsAtServiceReturn;
            tSwitchedCall = {};
            WriteMxcsr(caller | flags);
        }
    } restore{caller};
    return work();
}

// The guard of an entry that runs float arithmetic: one read of MXCSR, and a write only when the
// caller's control bits differ from the definition's, so a host in the default state pays the
// read alone.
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
    const SwitchedCall switched = tSwitchedCall;
    if (switched.callerControlDifference == 0) [[likely]] {
        return service(args...);
    }
    tSwitchedCall = {};
    SetControl(switched.callerControlDifference ^ kDefinitionControl);
    struct Reenter {
        SwitchedCall switched;
        ~Reenter() {
            const uint32_t flags = ReadMxcsr() & kStatusFlags;
            WriteMxcsr(kDefinitionControl | flags);
            tSwitchedCall = {switched.callerControlDifference,
                             static_cast<uint16_t>(switched.flagsAtServiceReturn | flags)};
        }
    } reenter{switched};
    return service(args...);
}

}  // namespace pixcomp::services

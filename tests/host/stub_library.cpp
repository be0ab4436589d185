// A stand-in for libpixcomp with just enough exports to test loading, binding, and a failure
// report crossing the frames of a loaded object built like the library (no exceptions of its
// own, unwind tables kept).
#include <pixcomp/abi.h>

namespace {
PixcompAbortFn abortSlot = nullptr;
}

extern "C" {

__attribute__((visibility("default"))) void StubInitialize(PixcompResolver resolver) __asm__(
    PIXCOMP_INITIALIZE_NAME);
void StubInitialize(PixcompResolver resolver) {
    abortSlot = reinterpret_cast<PixcompAbortFn>(resolver("dravo_abort"));
}

// Reports a failure and, like the library, never continues after the abort call.
__attribute__((visibility("default"))) int StubFail(int value) {
    abortSlot("System.InvalidOperationException", "stub failure");
    __builtin_trap();
    return value;
}

}  // extern "C"

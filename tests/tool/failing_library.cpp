// A stand-in for libpixcomp whose FlipTextureY entry makes a failure report, so the tool's
// handling of reports can be seen without a fault in the real library. Built like the library:
// no exceptions of its own, unwind tables so the host's exception crosses its frames.
#include <pixcomp/abi.h>

namespace {
PixcompAbortFn abortService = nullptr;
}

extern "C" __attribute__((visibility("default"))) void Initialize(PixcompResolver resolver) __asm__(
    "dravo.initialize");
extern "C" __attribute__((visibility("default"))) void FlipTextureY(
    Color32*, int32_t, int2*) __asm__("a75d4e681d117769f8788a26afc1504e");

void Initialize(PixcompResolver resolver) {
    abortService = reinterpret_cast<PixcompAbortFn>(resolver("dravo_abort"));
}

// A report of two lines, as the restricted index report is.
void FlipTextureY(Color32*, int32_t, int2*) {
    abortService("System.IndexOutOfRangeException",
                 "Index 0 is out of restricted IJobParallelFor range [1...1] in ReadWriteBuffer.\n"
                 "ReadWriteBuffers are restricted to only read & write the element at the job "
                 "index.");
    __builtin_trap();
}

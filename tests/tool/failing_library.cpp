// A stand-in for libpixcomp whose FlipTextureY entry makes a failure report, so the tool's
// handling of reports can be seen without a fault in the real library. It exports every entry the
// tool calls, as the tool requires at load; the others are never called. Built once whole and once
// without each of those entries (PIXCOMP_WITHOUT_<routine>), for the tool's refusal of an object
// that lacks one. Built like the library: no exceptions of its own, unwind tables so the host's
// exception crosses its frames.
#include <pixcomp/abi.h>

namespace {
PixcompAbortFn abortService = nullptr;
}

#define PIXCOMP_STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

PIXCOMP_STAND_IN_EXPORT void Initialize(PixcompResolver resolver) __asm__(PIXCOMP_INITIALIZE_NAME);

void Initialize(PixcompResolver resolver) {
    abortService = reinterpret_cast<PixcompAbortFn>(resolver("dravo_abort"));
}

#ifndef PIXCOMP_WITHOUT_FlipTextureY
PIXCOMP_STAND_IN_EXPORT void FlipTextureY(Color32*, int32_t,
                                          int2*) __asm__("a75d4e681d117769f8788a26afc1504e");

// A report of two lines, as the restricted index report is.
void FlipTextureY(Color32*, int32_t, int2*) {
    abortService("System.IndexOutOfRangeException",
                 "Index 0 is out of restricted IJobParallelFor range [1...1] in ReadWriteBuffer.\n"
                 "ReadWriteBuffers are restricted to only read & write the element at the job "
                 "index.");
    __builtin_trap();
}
#endif

#ifndef PIXCOMP_WITHOUT_AddOpacity
PIXCOMP_STAND_IN_EXPORT void AddOpacity(NativeArray*,
                                        float) __asm__("e4beef104b4efde37dc61fb3b586147b");
void AddOpacity(NativeArray*, float) { __builtin_trap(); }
#endif

#ifndef PIXCOMP_WITHOUT_IsEmptyImage
PIXCOMP_STAND_IN_EXPORT uint32_t
IsEmptyImage(NativeArray*) __asm__("d975fb982e0fa0205a255afb5261f506");
uint32_t IsEmptyImage(NativeArray*) { __builtin_trap(); }
#endif

#ifndef PIXCOMP_WITHOUT_GetCombinedRect
PIXCOMP_STAND_IN_EXPORT void GetCombinedRect(NativeArray*,
                                             RectInt*) __asm__("e59d509ebc82e310a8a65f4e56b9f4eb");
void GetCombinedRect(NativeArray*, RectInt*) { __builtin_trap(); }
#endif

#ifndef PIXCOMP_WITHOUT_MergeTextures
// An id that begins with a digit cannot be an assembler label: the entry gets it by an alias.
extern "C" void StandInMergeTextures(NativeArray*, NativeArray*, NativeArray*, MergeOutput*);
void StandInMergeTextures(NativeArray*, NativeArray*, NativeArray*, MergeOutput*) {
    __builtin_trap();
}
asm(".globl \"56406dcfe2a5d4dccb8e6dbafae98dd9\"\n\t"
    ".type \"56406dcfe2a5d4dccb8e6dbafae98dd9\", @function\n\t"
    ".set \"56406dcfe2a5d4dccb8e6dbafae98dd9\", StandInMergeTextures\n");
#endif

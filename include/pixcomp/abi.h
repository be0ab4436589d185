/*
 * pixcomp/abi.h: the boundary between a host and libpixcomp.so, and its reference.
 *
 * Everything a host needs to embed the library is declared and documented here: the records
 * that cross the boundary, the blend modes, the 13 host services the library calls, the
 * exported functions, and each of the 42 entries with its arguments, what it writes, who owns
 * what afterwards, its failure reports and the services it calls. At the end of this file is a
 * complete host in C for the merge. Plain C (C11) and C++, so that any host language
 * with a C foreign-function interface can mirror it.
 *
 * Processor
 *   The object is built for AVX2 throughout: its entries run VEX-encoded instructions, even in
 *   the floating-point guard they start with. It needs an x86-64 processor with AVX2 and an OS
 *   that saves the AVX (YMM) state; elsewhere the process dies of SIGILL in the first entry it
 *   calls. Set-up never fails and so checks nothing: the host checks before loading. CPUID leaf 7
 *   (subleaf 0) EBX bit 5 is AVX2; CPUID leaf 1 ECX bit 28 is AVX and bit 27 is OSXSAVE (the OS
 *   enabled XGETBV); XGETBV(0) bits 1 and 2 say the OS saves the XMM and YMM registers. All five
 *   must be set (the reference host's ProcessorRefusal, pixcomp/host.h, is such a check).
 *   Where the processor also has AVX-512 F, BW, DQ and VL (CPUID leaf 7 EBX bits 16, 17, 30,
 *   31) and XGETBV(0) bits 5, 6 and 7 say the OS saves the opmask and ZMM registers, set-up has
 *   the merge blend sixteen pixels at a time; that code runs nowhere else, so AVX2 is still all
 *   the object needs.
 *
 * Binding
 *   1. Load the object (dlopen by path, or make it findable by name: README, "Finding the
 *      object").
 *   2. Call dravo.initialize(resolver) once, before any entry. The resolver is a host function
 *      that answers each service name (PIXCOMP_SERVICES) with the address the library is to
 *      call; set-up asks 64 times in the order of PIXCOMP_ENTRIES, stores every answer unchecked
 *      (null included) and never fails. A further call asks again and overwrites every answer.
 *   3. Call entries by their ids (PIXCOMP_ID_<Class>_<Method>), as often as needed.
 *   There is no tear-down: the answers stay bound until the object is unloaded.
 *
 * Conventions
 *  - Every exported function uses the System V AMD64 calling convention.
 *  - "By reference" parameters are pointers to the caller's storage, read and written in place.
 *  - Byte and bool results come back zero-extended to 32 bits (uint32_t); bool is 1 or 0.
 *  - No entry returns an error code. A failure is one call of the host's abort service
 *    ("dravo_abort") with an exception type name and a message, which must not return: the
 *    host leaves the library's frames by throwing (the library has unwind tables) or by
 *    longjmp. Should it return anyway, the library traps. The type names are exactly
 *    "System.IndexOutOfRangeException", "System.ArgumentOutOfRangeException",
 *    "System.ArgumentNullException", "System.InvalidOperationException" and
 *    "System.ObjectDisposedException". Both strings live only as long as the abort call (the
 *    message is in the failing routine's stack frame): copy them before leaving.
 *  - A service the library needs whose answer was null is never called. The call fails with
 *    "System.InvalidOperationException", "The host service \"<full name>\" is not bound:
 *    dravo.initialize was not called, or the resolver answered null" (and traps if the abort
 *    service itself is unbound). The blend modes, the byte and float helpers and
 *    FitRectInsideRect call no service at all.
 *  - Every element read or written through a NativeArray is tested for its bounds and its
 *    version (NativeArray, AtomicSafetyHandle), unless an entry says otherwise; a failed bounds
 *    test gives the index report:
 *      "System.IndexOutOfRangeException", "Index {i} is out of range of '{length}' Length."
 *    or, when i lies below the length of a view whose minIndex is not 0 or whose maxIndex is
 *    not length - 1 (a restricted view), the message "Index {i} is out of restricted
 *    IJobParallelFor range [{minIndex}...{maxIndex}] in ReadWriteBuffer." followed by a line
 *    feed and "ReadWriteBuffers are restricted to only read & write the element at the job
 *    index. You can use double buffering strategies to avoid race conditions due to reading &
 *    writing in parallel to the same elements from a job." Numbers are signed decimals.
 *  - Pixel arithmetic is defined bit for bit, in this header beside the blend entries
 *    ("Blend modes" and the helpers after it).
 *    Entries run their float arithmetic in a fixed environment whatever the caller's MXCSR
 *    holds, and hand the caller's bits back before every service call and on return (README,
 *    "Numeric rules").
 *
 * Threads
 *   The library creates no threads, takes no locks and keeps no state but the service answers.
 *   dravo.initialize must have returned before any thread calls an entry; from then on any
 *   number of threads may call any entries at once, as long as overlapping calls share no
 *   storage that one of them writes (the same outColor, pixel buffer, view record or
 *   MergeOutput). Services are called on the thread that called the entry. The host may change
 *   version words at any time from any thread: the library reads them afresh at every access.
 *   The debug queries read only constant data and may be called any time, even during set-up.
 *
 * Ownership
 *   The host owns every view, pixel buffer and record it passes in; the library reads and
 *   writes their elements but never frees them. The library's own arrays are the merged canvas,
 *   handed to the caller in MergeOutput, and the temporary of FlipTextureY, disposed before the
 *   call returns. Memory and handles obtained from the host before a failure are not released
 *   by the library; each entry below says what a failure leaves with the host.
 */
#ifndef PIXCOMP_ABI_H
#define PIXCOMP_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records ------------------------------------------------------------------------------ */

/*
 * One pixel, four unsigned bytes. Read and written as one 32-bit little-endian word: r is the
 * lowest byte, a the highest. Alpha 0 is fully transparent, 255 opaque; colours are not
 * premultiplied.
 */
typedef struct Color32 {
    uint8_t r, g, b, a;
} Color32;

/*
 * A rectangle of pixels: x and y place it (x grows to the right, y upward), width and height
 * size it, all signed 32-bit. Its edges are x and x + width (and y and y + height), in wrapping
 * 32-bit arithmetic; a negative width puts x on the larger edge.
 */
typedef struct RectInt {
    int32_t x, y, width, height;
} RectInt;

/*
 * An image size, used only by FlipTextureY: x is the width in pixels, y the height in rows.
 */
typedef struct int2 {
    int32_t x, y;
} int2;

/*
 * The host's grant of access to one container; 16 bytes, embedded in every NativeArray.
 *
 *   versionWord  address of a 32-bit version word that the host owns and may change at any
 *                time, from any thread. Several handles may share one word.
 *   version      the version this handle was issued for; its low three bits are access bits.
 *   safetyId     the host's identifier for the kind of container; the library only carries it.
 *
 * The library tests the handle at every element access, with one plain load of the word:
 *   read    passes when version == (*versionWord & 0xFFFFFFF9)   (bits 1 and 2 ignored)
 *   write   passes when version == (*versionWord & 0xFFFFFFFA)   (bits 0 and 2 ignored)
 *   exists  passes when version == (*versionWord & 0xFFFFFFF8)   (Dispose; bits 0 to 2 ignored)
 * A read or write that fails its test goes to CheckReadAndThrowNoEarlyOut_Injected or
 * CheckWriteAndThrowNoEarlyOut_Injected, once per failing access, with the address of a stack
 * copy of the handle made for that call. The copy is all the host learns: no index, no view, no
 * length or element; which of the two services is called is the only sign of read or write.
 * Nothing the service writes into the copy is read back. The service allows the access by
 * returning, or refuses it by raising the host's own failure (it must not return then). A
 * passing test calls nothing.
 *
 * Filling a handle: keep the word's low three bits clear and issue handles whose version equals
 * the word (version's bit 2 must be clear: every test clears it from the word). Then every test
 * passes and no check service is called. Set bit 0 of the word to send every read of the
 * containers on that word to the read check service, bit 1 to send every write to the write
 * check service. To end a handle (at release), change the word's upper bits, e.g. add 8: every
 * copy of the old handle then fails all three tests and is judged by the host.
 * Which handle is the default one is the host's choice, told by IsDefaultValue; the all-zero
 * handle (the reference host's) is the natural one.
 */
typedef struct AtomicSafetyHandle {
    uint32_t* versionWord;
    int32_t version;
    int32_t safetyId;
} AtomicSafetyHandle;

/* The masks of the three tests above, and the access bits that the exists test ignores. */
#define PIXCOMP_ACCESS_READ_MASK 0xFFFFFFF9u
#define PIXCOMP_ACCESS_WRITE_MASK 0xFFFFFFFAu
#define PIXCOMP_ACCESS_EXISTS_MASK 0xFFFFFFF8u
#define PIXCOMP_ACCESS_BITS 0x7u

/*
 * An array view; the same 48-byte record for every element type.
 *
 *   buffer     address of element 0 (element i lies at buffer + i * element size); null when
 *              no memory is attached.
 *   length     number of elements.
 *   minIndex   lowest index that element access accepts (signed; 0 for a whole view).
 *   maxIndex   highest index that element access accepts (length - 1 for a whole view).
 *   reserved0  zero in every view the library creates; the library ignores it.
 *   safety     the host's grant of access (AtomicSafetyHandle).
 *   allocator  the label of the allocator that owns buffer:
 *                0         no valid allocator (a view after disposal);
 *                1         the view does not own its memory: use it for views of host memory;
 *                2 to 63   host allocators; 4 (PIXCOMP_ALLOCATOR_LABEL) is the label of every
 *                          array the library creates and of its every MallocTracked request;
 *                64 and up custom allocators.
 *              The library disposes only the arrays it creates itself (FlipTextureY's
 *              temporary), never a view of the host's.
 *   reserved1  zero in every view the library creates; the library ignores it.
 *
 * A view passed by reference is read from the caller's record at every access. A view whose
 * minIndex is not 0, or whose maxIndex is not length - 1, is restricted: it only changes the
 * index report. Views that the library creates span their length, carry label 4 and the handle
 * Create_Injected issued, and have both reserved fields zero.
 */
typedef struct NativeArray {
    void* buffer;
    int32_t length;
    int32_t minIndex;
    int32_t maxIndex;
    int32_t reserved0;
    AtomicSafetyHandle safety;
    int32_t allocator;
    int32_t reserved1;
} NativeArray;

/* The allocator labels listed above: the host's range and the label the library uses. */
#define PIXCOMP_ALLOCATOR_NONE 0
#define PIXCOMP_ALLOCATOR_NOT_OWNED 1
#define PIXCOMP_ALLOCATOR_FIRST_HOST 2
#define PIXCOMP_ALLOCATOR_LAST_HOST 63
#define PIXCOMP_ALLOCATOR_FIRST_CUSTOM 64
/* Allocator label of every array the library creates, and of every MallocTracked request. */
#define PIXCOMP_ALLOCATOR_LABEL 4

/*
 * The result of MergeTextures, 64 bytes, written once at the end of a successful merge.
 *
 *   combinedRect   the canvas rectangle C: the cover of every rectangle in textureSizes.
 *   mergedTexture  the canvas: a NativeArray of Color32 with length C.width x C.height,
 *                  minIndex 0, maxIndex length - 1, allocator 4, the handle Create_Injected
 *                  issued, and buffer the block MallocTracked returned. Rows of C.width pixels
 *                  from the bottom up: element r * C.width + c is the pixel at (C.x + c, C.y + r).
 *                  The caller owns it from then on and disposes it (see MergeTextures).
 * A C with width and height both negative is a success too, as their product is positive:
 * (0, 0, -4, -3) gives combinedRect (0, 0, -4, -3) and a canvas of 12 pixels. The mapping above
 * then names no pixel: no layer is drawn (no row r meets 0 <= r < C.height) and all 12 stay
 * (0, 0, 0, 0). A host that takes C.width as a row length must test for this case.
 */
typedef struct MergeOutput {
    RectInt combinedRect;
    NativeArray mergedTexture;
} MergeOutput;

/*
 * Layer blend modes, a signed 32-bit value per layer of a merge. Any other value (negative, or
 * 19 and above) blends as Normal. Each mode is also an entry of its own (PixcompBlendFn),
 * PIXCOMP_ID_PixelBlends_<name>; BlendModes_ColorBlend is the entry PixelBlends.ColorBlend.
 *
 * X(name, value): the 19 modes in value order, BlendModes_<name> = value. Each enumerator takes
 * its row's place and the stated value is checked against it (at the end of this file), so a row
 * moved, doubled or left out stops the build instead of renumbering a mode.
 */
#define PIXCOMP_BLEND_MODES(X) \
    X(Normal, 0)               \
    X(Multiply, 1)             \
    X(Screen, 2)               \
    X(Overlay, 3)              \
    X(Darken, 4)               \
    X(Lighten, 5)              \
    X(ColorDodge, 6)           \
    X(ColorBurn, 7)            \
    X(HardLight, 8)            \
    X(SoftLight, 9)            \
    X(Difference, 10)          \
    X(Exclusion, 11)           \
    X(Hue, 12)                 \
    X(Saturation, 13)          \
    X(ColorBlend, 14)          \
    X(Luminosity, 15)          \
    X(Addition, 16)            \
    X(Subtract, 17)            \
    X(Divide, 18)

typedef int32_t BlendModes;
#define PIXCOMP_BLEND_MODE_ENUMERATOR(name, value) BlendModes_##name,
enum { PIXCOMP_BLEND_MODES(PIXCOMP_BLEND_MODE_ENUMERATOR) BlendModes_Count = 19 };
#undef PIXCOMP_BLEND_MODE_ENUMERATOR

/* ---- The floating-point state --------------------------------------------------------------- */

/*
 * MXCSR, the SSE control and status register, as the processor lays it out: six sticky status
 * flags below the control bits (denormals-are-zero, six exception masks, rounding, flush-to-zero).
 * A thread starts in PIXCOMP_MXCSR_DEFAULT_STATE, the state the pixel arithmetic is defined in.
 * Entries may be called in any other: they give back the caller's control bits exactly and clear
 * none of its flags (README, "Numeric rules").
 */
#define PIXCOMP_MXCSR_INVALID_FLAG 0x0001u
#define PIXCOMP_MXCSR_DENORMAL_FLAG 0x0002u
#define PIXCOMP_MXCSR_DIVIDE_BY_ZERO_FLAG 0x0004u
#define PIXCOMP_MXCSR_OVERFLOW_FLAG 0x0008u
#define PIXCOMP_MXCSR_UNDERFLOW_FLAG 0x0010u
#define PIXCOMP_MXCSR_INEXACT_FLAG 0x0020u
#define PIXCOMP_MXCSR_FLAG_BITS 0x003Fu
#define PIXCOMP_MXCSR_DENORMALS_ARE_ZERO 0x0040u
#define PIXCOMP_MXCSR_INVALID_MASK 0x0080u
#define PIXCOMP_MXCSR_DENORMAL_MASK 0x0100u
#define PIXCOMP_MXCSR_DIVIDE_BY_ZERO_MASK 0x0200u
#define PIXCOMP_MXCSR_OVERFLOW_MASK 0x0400u
#define PIXCOMP_MXCSR_UNDERFLOW_MASK 0x0800u
#define PIXCOMP_MXCSR_INEXACT_MASK 0x1000u
#define PIXCOMP_MXCSR_EXCEPTION_MASKS 0x1F80u
#define PIXCOMP_MXCSR_ROUND_DOWN 0x2000u
#define PIXCOMP_MXCSR_ROUND_UP 0x4000u
#define PIXCOMP_MXCSR_ROUND_TOWARD_ZERO 0x6000u
#define PIXCOMP_MXCSR_FLUSH_TO_ZERO 0x8000u
#define PIXCOMP_MXCSR_CONTROL_BITS 0xFFC0u
/* Every exception masked, rounding to nearest, neither flush-to-zero nor denormals-are-zero. */
#define PIXCOMP_MXCSR_DEFAULT_STATE PIXCOMP_MXCSR_EXCEPTION_MASKS

/* ---- Host services -------------------------------------------------------------------------- */

/*
 * The resolver handed to dravo.initialize: answers a NUL-terminated service name with the
 * address of the host's function for it. It is called only during set-up.
 */
typedef void* (*PixcompResolver)(const char* serviceName);

/*
 * The 13 services, each called through the address the resolver gave for its full name, on the
 * thread that called the entry. Handle arguments are addresses of 16-byte stack copies unless
 * said otherwise; boolean answers are read from the low byte of the result register (bit 0 for
 * IsTempMemoryHandle_Injected).
 *
 * "dravo_abort" (PixcompAbortFn): a failure report, exception type name and message. Must not
 *   return (see Conventions above).
 */
typedef void (*PixcompAbortFn)(const char* exceptionTypeName, const char* message);
/*
 * Dispose. The library disposes only the arrays it creates, and of those only FlipTextureY's
 * temporary (label 4, with memory): the merged canvas is the caller's to dispose. Its disposal
 * calls, in this order:
 *   IsDefaultValue                    unless the answer is yes, the exists test of the handle
 *                                     (AtomicSafetyHandle); a failed one ends the call in the
 *                                     library's own report, "System.ObjectDisposedException"
 *                                     through dravo_abort, and no other service is called;
 *   CheckDeallocateAndThrow_Injected  always, whatever the version word holds;
 *   IsTempMemoryHandle_Injected       always;
 *   GetTempMemoryHandle_Injected      only when the answer was yes;
 *   Release_Injected, FreeTracked(block, 4).
 *
 * IsDefaultValue: whether the handle inside a view (its address, not a copy) is the default
 *   handle; non-zero for yes. Asked by Dispose, which skips its exists test for it.
 */
typedef uint8_t (*PixcompIsDefaultValueFn)(AtomicSafetyHandle* handle);
/*
 * CheckReadAndThrowNoEarlyOut_Injected, CheckWriteAndThrowNoEarlyOut_Injected: a read or write
 *   whose version test failed, once per failing access, told nothing but the copy of the handle
 *   (AtomicSafetyHandle). Return to allow the access; refuse by raising the host's own failure,
 *   never by returning.
 * CheckDeallocateAndThrow_Injected: called by every Dispose that frees, after its exists test
 *   passed or was skipped, not only on a mismatch: the host's chance to refuse the release of a
 *   live handle. The same contract: return to let Dispose go on, or raise the host's own
 *   failure; then nothing is released or freed.
 * Release_Injected: Dispose releases the handle; the host ends it (changes its version word).
 * Each gets the address of its own fresh stack copy of the handle; nothing the service writes
 * there is read back.
 */
typedef void (*PixcompHandleCheckFn)(AtomicSafetyHandle* handleCopy);
/*
 * IsTempMemoryHandle_Injected: whether the handle is a temp memory handle, in bit 0. A temp
 *   memory handle is the host's: one that it issues for memory whose safety it tracks through a
 *   single handle of its own, its current temp memory handle, rather than one per array (the
 *   reference host's are the handles on its temp memory version word). The library only asks.
 *   When the answer is yes, Dispose fetches that current handle (GetTempMemoryHandle_Injected)
 *   and puts its versionWord and version in place of the array's, keeping the array's safetyId;
 *   Release_Injected then gets a copy of this exchanged handle, so the host releases its
 *   current temp memory handle, not the one issued at creation.
 */
typedef uint8_t (*PixcompIsTempMemoryHandleFn)(AtomicSafetyHandle* handleCopy);
/*
 * Create_Injected: fill a zeroed handle for a new array (asked once per array the library
 *   creates). GetTempMemoryHandle_Injected: fill a zeroed handle with the host's current temp
 *   memory handle (asked by Dispose only when IsTempMemoryHandle_Injected answered yes).
 */
typedef void (*PixcompHandleFillFn)(AtomicSafetyHandle* zeroedHandle);
/*
 * MallocTracked: a block of size bytes (element count * 4, as a signed 64-bit count; 0 for an
 *   empty array), alignment 4, allocator label 4, and 0 call stacks to skip. Null is an answer:
 *   MergeTextures reports it for a non-empty canvas; FlipTextureY reports it as a null source.
 * FreeTracked: return a block under its label (Dispose of a view labelled 2 to 63).
 */
typedef void* (*PixcompMallocTrackedFn)(int64_t size, int32_t alignment, int32_t allocator,
                                        int32_t callstacksToSkip);
typedef void (*PixcompFreeTrackedFn)(void* memory, int32_t allocator);
/* get_IsExecutingJob: non-zero when the calling thread executes a job (arrays cannot be made). */
typedef uint8_t (*PixcompIsExecutingJobFn)(void);
/* SetNestedContainer_Injected: resolved at set-up but never called. */
typedef void (*PixcompSetNestedContainerFn)(AtomicSafetyHandle* handle, uint8_t isNested);

#define PIXCOMP_SAFETY_SERVICE "Kevra.Collections.LowLevel.Unsafe.AtomicSafetyHandle::"
#define PIXCOMP_UTILITY_SERVICE "Kevra.Collections.LowLevel.Unsafe.UnsafeUtility::"

/* X(token, full name, function type): the 13 services. */
#define PIXCOMP_SERVICES(X)                                                              \
    X(dravo_abort, "dravo_abort", PixcompAbortFn)                                        \
    X(IsDefaultValue, PIXCOMP_SAFETY_SERVICE "IsDefaultValue", PixcompIsDefaultValueFn)  \
    X(CheckReadAndThrowNoEarlyOut_Injected,                                              \
      PIXCOMP_SAFETY_SERVICE "CheckReadAndThrowNoEarlyOut_Injected", PixcompHandleCheckFn) \
    X(CheckWriteAndThrowNoEarlyOut_Injected,                                             \
      PIXCOMP_SAFETY_SERVICE "CheckWriteAndThrowNoEarlyOut_Injected", PixcompHandleCheckFn) \
    X(CheckDeallocateAndThrow_Injected,                                                  \
      PIXCOMP_SAFETY_SERVICE "CheckDeallocateAndThrow_Injected", PixcompHandleCheckFn)   \
    X(IsTempMemoryHandle_Injected, PIXCOMP_SAFETY_SERVICE "IsTempMemoryHandle_Injected", \
      PixcompIsTempMemoryHandleFn)                                                       \
    X(GetTempMemoryHandle_Injected, PIXCOMP_SAFETY_SERVICE "GetTempMemoryHandle_Injected", \
      PixcompHandleFillFn)                                                               \
    X(Release_Injected, PIXCOMP_SAFETY_SERVICE "Release_Injected", PixcompHandleCheckFn) \
    X(Create_Injected, PIXCOMP_SAFETY_SERVICE "Create_Injected", PixcompHandleFillFn)    \
    X(SetNestedContainer_Injected, PIXCOMP_SAFETY_SERVICE "SetNestedContainer_Injected", \
      PixcompSetNestedContainerFn)                                                       \
    X(MallocTracked, PIXCOMP_UTILITY_SERVICE "MallocTracked", PixcompMallocTrackedFn)    \
    X(FreeTracked, PIXCOMP_UTILITY_SERVICE "FreeTracked", PixcompFreeTrackedFn)          \
    X(get_IsExecutingJob, "Kevra.Jobs.LowLevel.Unsafe.JobsUtility::get_IsExecutingJob",  \
      PixcompIsExecutingJobFn)

/* ---- Exported functions --------------------------------------------------------------------- */

/*
 * dravo.initialize(resolver): set-up, once before any entry (see Binding above). For each row
 * of PIXCOMP_ENTRIES it calls dravo.initialize.externals.<id>(resolver), which asks the
 * resolver for that row's services in the listed order and stores the answers; then every
 * dravo.initialize.statics.<id>(), which does nothing. Nothing is checked; nothing can fail.
 */
typedef void (*PixcompInitializeFn)(PixcompResolver resolver);
typedef void (*PixcompStaticsFn)(void);
/*
 * dravo.debug_query(kind, arg), no set-up needed: kind 0 answers the format word 0x20000 for
 * arg 0 and the entry count 42 for arg 1; kind 1 to 42 answers what the per-entry query of the
 * entry with that index gives for arg; any other kind or arg gives 0.
 * dravo.debug_query.<id>(arg): the entry's method, document and sequence point counts for
 * arg 0, 1 and 2, the addresses of its byte-packed, unaligned tables for arg 3 to 11 (README,
 * "Debug query"), and 0 from 12 on.
 */
typedef uint64_t (*PixcompDebugQueryFn)(int32_t kind, int32_t arg);
typedef uint64_t (*PixcompEntryDebugQueryFn)(uint32_t arg);

#define PIXCOMP_INITIALIZE_NAME "dravo.initialize"
#define PIXCOMP_EXTERNALS_PREFIX "dravo.initialize.externals."
#define PIXCOMP_STATICS_PREFIX "dravo.initialize.statics."
#define PIXCOMP_DEBUG_QUERY_NAME "dravo.debug_query"
#define PIXCOMP_DEBUG_QUERY_PREFIX "dravo.debug_query."

/* ---- Entries -------------------------------------------------------------------------------- */

/*
 * Each entry is exported under its id alone (PIXCOMP_ID_<Class>_<Method>) and has the function
 * type PixcompXxxFn of the shape Xxx in its PIXCOMP_ENTRIES row. Unless said otherwise an entry
 * calls no service and has no failure.
 */

/*
 * Blend modes, shape Blend: the 19 modes of BlendModes, PIXCOMP_ID_PixelBlends_<Mode> (Normal,
 * Multiply, Screen, Overlay, Darken, Lighten, ColorDodge, ColorBurn, HardLight, SoftLight,
 * Difference, Exclusion, Hue, Saturation, ColorBlend, Luminosity, Addition, Subtract, Divide).
 *
 *   prevOutColor  the pixel already on the canvas; read only.
 *   inColor       the layer pixel laid over it; read only.
 *   outColor      receives the result, all four bytes; its old content never matters.
 *
 * The arithmetic of every mode: a byte enters float arithmetic as its exact value; every float
 * operation is one single-precision operation, rounded to nearest, in the order written, never
 * fused; trunc is truncation toward zero. Below, P is prevOutColor, I inColor and O outColor.
 * Where these truncations part from exact arithmetic is listed in README, "One-level
 * differences that are not bugs"; e.g. (255, 255, 255, 7) over (0, 0, 0, 0) gives
 * (254, 254, 254, 7).
 *
 * Normal is the compositing step, I over P by I's alpha, colours not premultiplied:
 *   ia  = I.a / 255,  k = 1 - ia
 *   O.a = trunc(k * P.a + I.a), never above 255
 *   s   = 255 / O.a; O.a is 0 only when both alphas are, and then O is (0, 0, 0, 0) whatever s is
 *   w   = (k * P.a) / 255
 *   O.c = trunc(((ia * I.c) + (w * P.c)) * s) for c = r, g, b, held at 255
 * The alpha is truncated before it divides the colours, so when the truncation drops a fraction a
 * colour can exceed 255 (509 for (255, 255, 255, 1) over itself) and is held there: white stays
 * white. Normal has no clear test: a clear P goes through the same steps, with w = 0.
 *
 * Every other mode, the blend frame: O is first set to (0, 0, 0, 0); when P is (0, 0, 0, 0) (all
 * four bytes: (1, 0, 0, 0) and (0, 0, 0, 1) are not clear) O = I, unchanged; otherwise a blend
 * colour B takes its r, g, b from the mode's rule below applied to P and I and its alpha from
 * I.a, and O is Normal of B over P. So every mode gives Normal's alpha over a canvas pixel that is
 * not clear, and the modes differ only in colour.
 * Channel rules, each channel of B from the same channel p of P and i of I (the byte helpers are
 * below; their tests are taken in the order written, which decides the corners: DodgeChannel(0,
 * 255) is 0, BurnChannel(255, 0) is 255, DivideChannel(0, 0) is 0):
 *   Multiply    MultiplyUnsignedByte(p, i)    Screen      ScreenUnsignedByte(p, i)
 *   Overlay     HardLightChannel(i, p)        Darken      min(p, i)
 *   Lighten     max(p, i)                     ColorDodge  DodgeChannel(p, i)
 *   ColorBurn   BurnChannel(p, i)             HardLight   HardLightChannel(p, i)
 *   SoftLight   SoftLightChannel(p, i)        Difference  DifferenceChannel(p, i)
 *   Exclusion   ExclusionChannel(p, i)        Addition    min(p + i, 255)
 *   Subtract    max(p - i, 0)                 Divide      DivideChannel(p, i)
 * Hue, Saturation, ColorBlend and Luminosity work on the colours / 255 with the float helpers
 * below, and start from a working copy c:
 *   Hue         c = I; SetSaturation(c, GetSaturation(P)); SetLuminosity(c, GetLuminosity(P))
 *   Saturation  c = P; SetSaturation(c, GetSaturation(I)); SetLuminosity(c, GetLuminosity(P))
 *   ColorBlend  c = I; SetLuminosity(c, GetLuminosity(P))
 *   Luminosity  c = P; SetLuminosity(c, GetLuminosity(I))
 * that is: the layer's hue with the canvas's saturation and luminosity, the layer's saturation,
 * the layer's hue and saturation, the layer's luminosity. Each channel of c goes back to a byte as
 * c * 255 rounded to nearest-even, its low 8 bits; NaN, infinities and products beyond 32 bits
 * give 0.
 * Pass three distinct pixels. If outColor is prevOutColor, every mode but Normal sees a clear
 * canvas pixel and yields inColor; Normal reads both alphas, writes outColor whole, then reads
 * prevOutColor.a again and each colour channel of both in the order r, g, b.
 */
typedef void (*PixcompBlendFn)(Color32* prevOutColor, Color32* inColor, Color32* outColor);

/*
 * Byte helpers, shape Byte: two bytes in (a, b in the order of the parameters), a byte out,
 * zero-extended to 32 bits. Any pair of bytes is accepted.
 *   MultiplyUnsignedByte  a * b / 255 rounded to nearest: t = a * b + 128, (t + (t >> 8)) >> 8.
 *   ScreenUnsignedByte    a + b - MultiplyUnsignedByte(a, b).
 *   DivideUnsignedByte    floor(a * 255 / b), its low 8 bits (255 / 1 gives 1); b = 0 gives 0
 *                         when a is 0 and 255 otherwise (the library itself never divides by 0).
 *   ExclusionChannel      a + b - 2 * MultiplyUnsignedByte(a, b).
 *   DodgeChannel          (prevVal, inVal): 0 when prevVal is 0; else with q = 255 - inVal,
 *                         255 when prevVal >= q; else DivideUnsignedByte(prevVal, q).
 *   BurnChannel           (prevVal, inVal): 255 when prevVal is 255; else with q = 255 - prevVal,
 *                         0 when q >= inVal; else 255 - DivideUnsignedByte(q, inVal).
 *   DivideChannel         0 when a is 0; else 255 when a >= b; else DivideUnsignedByte(a, b).
 *   HardLightChannel      MultiplyUnsignedByte(a, 2 * b) when b < 128,
 *                         else ScreenUnsignedByte(a, 2 * b - 255).
 *   DifferenceChannel     |a - b|.
 *   SoftLightChannel      (inA, inB) in single precision with A = inA / 255 and B = inB / 255:
 *                         d = ((A * 16 - 12) * A + 4) * A when A <= 0.25, else sqrt(A); then
 *                         r = A - (1 - A) * (A * (1 - (B + B))) when B <= 0.5,
 *                         else r = A + ((B + B) - 1) * (d - A); the result is r * 255 + 0.5
 *                         truncated. Each operation is rounded, in this order.
 */
typedef uint32_t (*PixcompByteFn)(uint8_t valA, uint8_t valB);

/*
 * Float helpers, single precision, every operation rounded in the order written. max(a, b) is
 * a when a > b, else b; min(a, b) is a when a < b, else b (so a NaN pair gives b).
 * Shape Float3, a float out:
 *   GetLuminosity(r, g, b)  (r * 0.3 + g * 0.59) + b * 0.11.
 *   GetSaturation(r, g, b)  max(r, max(g, b)) - min(r, min(g, b)).
 */
typedef float (*PixcompFloat3Fn)(float r, float g, float b);
/*
 * Shape Float3RefScalar, r, g, b updated in place:
 *   SetLuminosity(r, g, b, l)  d = l - GetLuminosity(r, g, b); r, g, b each + d; then ClipColor.
 *   SetSaturation(r, g, b, s)  with the smallest channel MinRef(r, MinRef(g, b)), the largest
 *       MaxRef(r, MaxRef(g, b)) (of equal ones the later in r, g, b) and the middle the third:
 *       when largest > smallest, middle = ((middle - smallest) * s) / (largest - smallest),
 *       largest = s, smallest = 0; otherwise all three become 0.
 */
typedef void (*PixcompFloat3RefScalarFn)(float* r, float* g, float* b, float value);
/*
 * Shape Float3Ref:
 *   ClipColor(r, g, b)  with L = GetLuminosity, n = min and x = max of the three on entry:
 *       if n < 0, each c = L + ((c - L) * L) / (L - n); then, if x > 1, each
 *       c = L + ((c - L) * (1 - L)) / (x - L). The divisions are unguarded: equal channels can
 *       give an infinity or NaN, which a blend mode turns into byte 0.
 */
typedef void (*PixcompFloat3RefFn)(float* r, float* g, float* b);
/*
 * Shape FloatRefSelect, an address out, always a or b itself:
 *   MinRef(a, b)  a when *a < *b, else b.     MaxRef(a, b)  a when *a > *b, else b.
 */
typedef float* (*PixcompFloatRefSelectFn)(float* a, float* b);

/*
 * TextureTasks.GetCombinedRect(rects, combinedRect): the smallest rectangle that covers every
 * rectangle of a list.
 *   rects         NativeArray of RectInt (16 bytes each), by reference; only read.
 *   combinedRect  receives element 0, grown by FitRectInsideRect with each element 1, 2, ...
 *                 in order. Written at every step; its old content is ignored.
 * Failures: an empty list, the index report for index 0 ("Index 0 is out of range of '0'
 * Length." for a whole view), combinedRect untouched; a failing read of element i >= 1 leaves
 * combinedRect covering elements 0 to i - 1. Services: CheckReadAndThrowNoEarlyOut_Injected (on
 * a version mismatch), dravo_abort.
 */
typedef void (*PixcompGetCombinedRectFn)(NativeArray* rects, RectInt* combinedRect);

/*
 * ImportUtilities.IsEmptyImage(image): 1 when no pixel has a non-zero alpha, else 0; colour does
 * not count, so (255, 255, 255, 0) is empty.
 *   image  NativeArray of Color32, by reference; only read, element by element from index 0,
 *          stopping at the first pixel whose alpha is not 0. An empty array is empty, unread.
 * Failures: the index report when an index lies outside minIndex..maxIndex (a view whose
 * minIndex is above 0 fails at index 0). Services: CheckReadAndThrowNoEarlyOut_Injected (on a
 * version mismatch), dravo_abort.
 */
typedef uint32_t (*PixcompIsEmptyImageFn)(NativeArray* image);

/*
 * TextureTasks.FlipTextureY(texturePtr, length, size): reverses the order of an image's rows in
 * place, through a temporary array of the host's.
 *   texturePtr  the image's first pixel: length Color32 in rows of size->x, read and rewritten
 *               without element checks (the caller guarantees the memory).
 *   length      the pixel count, size->x * size->y.
 *   size        int2 by reference: x the width, y the height; only read.
 * Steps: with size->x or size->y 0 it returns at once (nothing is tested, even a null pointer
 * or a negative length). Otherwise: the checks below before any service call; then a temporary
 * of length pixels (MallocTracked of length * 4 bytes, Create_Injected, get_IsExecutingJob; its
 * memory is not cleared), its write test (CheckWriteAndThrowNoEarlyOut_Injected on a mismatch);
 * the null tests; rows copied into it in reverse and copied back over the image in one block;
 * then the temporary disposed: IsDefaultValue, CheckDeallocateAndThrow_Injected,
 * IsTempMemoryHandle_Injected (GetTempMemoryHandle_Injected only when that says yes),
 * Release_Injected, FreeTracked(block, 4).
 * Failures, in the order tested:
 *   length < 0             "System.ArgumentOutOfRangeException", "lengthLength must be >= 0"
 *   size->x or size->y < 0 "System.ArgumentOutOfRangeException", "size.x and size.y must be >= 0"
 *   length is not the product
 *                          "System.ArgumentOutOfRangeException", "length must be size.x * size.y"
 *   inside a job           "System.InvalidOperationException", "Jobs can only create Temp memory"
 *   texturePtr null        "System.ArgumentNullException", "destination"
 *   the temporary's block null
 *                          "System.ArgumentNullException", "source"
 *   the temporary's handle ended by the host before its disposal
 *                          "System.ObjectDisposedException",
 *                          "The NativeArray has been disposed, it is not allowed to access it"
 *   and refusals raised by the host's own check services.
 * No pixel has changed when a failure comes before the disposal; a failure of the disposal
 * comes after the image is rewritten. A failure after MallocTracked leaves the temporary's block
 * and handle with the host: free the block MallocTracked returned during the call.
 * Images of up to 536,870,911 pixels (a byte count that fits a signed 32-bit number) are the
 * defined range; this library also flips larger ones, its offsets being 64-bit.
 */
typedef void (*PixcompFlipTextureYFn)(Color32* texturePtr, int32_t length, int2* size);

/*
 * TextureTasks.MergeTextures(textures, textureSizes, blendModes, output): flattens a stack of
 * layers onto a new canvas that covers them, layer 0 at the bottom, and hands it to the caller.
 *
 *   textures      NativeArray of intptr_t (8 bytes each), by reference; element i is the address
 *                 of layer i's first Color32. Its length is the layer count.
 *   textureSizes  NativeArray of RectInt, by reference; element i places and sizes layer i. It
 *                 needs at least as many elements as textures and may have more: every
 *                 rectangle in it widens the canvas, also those without a layer.
 *   blendModes    NativeArray of BlendModes (int32_t), by reference; element i is layer i's mode.
 *   output        MergeOutput by reference; written once, when the whole merge succeeds. Its
 *                 old content is ignored.
 * The three views are only read, each element with its checks.
 *
 * Rules the caller keeps:
 *  - Layer pixels: layer i is L.width x L.height Color32 at textures[i], rows of L.width pixels
 *    stored from the top: the first stored row is y = L.y + L.height - 1, the last y = L.y.
 *    The canvas stores its rows from the bottom (MergeOutput). A layer whose width or height is
 *    0 or negative adds nothing and its pixels are never read (its address may be 0).
 *  - Each other layer address must cover width x height readable pixels; the library checks
 *    only that it is not 0. Its pixels are read without element checks.
 *  - The canvas belongs to the caller once the call returns: dispose it through the allocator
 *    that answered MallocTracked (label 4) and end its handle, e.g. by adding 8 to its version
 *    word. No entry disposes it; the library keeps no reference to it.
 *  - Two merges that run at once must not share an output.
 *
 * Steps: C = GetCombinedRect(textureSizes); the canvas of C.width x C.height pixels is created
 * (MallocTracked(4 * pixels, 4, 4, 0), Create_Injected, get_IsExecutingJob) and cleared to
 * (0, 0, 0, 0); then for each layer i in order its address, mode and rectangle are read (the
 * rectangle as four checked reads), and each layer pixel at (L.x + x, L.y + y) is blended onto
 * canvas element (L.y + y - C.y) * C.width + (L.x + x - C.x): the canvas pixel is read with its
 * checks as prevOutColor, the layer pixel is inColor, and the mode's result is written back with
 * its checks. Pixels that would fall outside C are skipped (none do when the rectangles come
 * from textureSizes). With no layers the result is the cleared canvas of C.
 *
 * Failures, each leaving output untouched:
 *  - textureSizes empty: "System.IndexOutOfRangeException", "Index 0 is out of range of '0'
 *    Length." (for a whole view). Nothing is allocated.
 *  - a canvas whose width x height is negative, or does not fit a signed 32-bit count (taken
 *    exactly, not wrapped): "System.ArgumentOutOfRangeException", "lengthLength must be >= 0".
 *    The message is the one for a negative array length, and here it also means a canvas of
 *    2^31 pixels or more with both sizes positive (65536 x 32768, 3 x 1000000000). Nothing is
 *    allocated.
 *  - called inside a job: "System.InvalidOperationException", "Jobs can only create Temp memory".
 *  - MallocTracked answered null for a canvas of at least one pixel:
 *    "System.ArgumentNullException", "destination".
 *  - blendModes or textureSizes shorter than textures: the index report of the first missing
 *    element, with the layer's index; for one layer a missing mode is reported before a missing
 *    rectangle. Layers before it are already drawn on the canvas.
 *  - a layer of at least one pixel whose address is 0: "System.ArgumentNullException",
 *    "textures", before any of its pixels is read.
 *  - refusals raised by the host's own check services, for the input views or the canvas.
 * Not a failure: a canvas with width and height both negative, whose product is positive and
 * fits, e.g. the one rectangle (0, 0, -4, -3): the merge returns it, 12 clear pixels with no
 * layer drawn (see MergeOutput).
 * A failure after MallocTracked leaves the canvas with the host: its block (the one MallocTracked
 * returned, label 4, on this thread during the call) and its handle. The library never frees
 * them; free the block and end the handle to get them back.
 *
 * Services: CheckReadAndThrowNoEarlyOut_Injected and CheckWriteAndThrowNoEarlyOut_Injected (on a
 * version mismatch), MallocTracked, Create_Injected, get_IsExecutingJob, dravo_abort.
 * GetTempMemoryHandle_Injected and SetNestedContainer_Injected are resolved but never called.
 * The example host at the end of this file shows a whole call.
 */
typedef void (*PixcompMergeTexturesFn)(NativeArray* textures, NativeArray* textureSizes,
                                       NativeArray* blendModes, MergeOutput* output);

/*
 * TextureTasks.FitRectInsideRect(baseRect, rectToFitIn): grows baseRect in place until it also
 * covers rectToFitIn, which is only read. Four steps in this order, each on the current fields,
 * with strict comparisons (an equal edge is not moved), in wrapping 32-bit arithmetic:
 *   xMin of baseRect > xMin of rectToFitIn: x = that xMin, width = (old xMax) - x;
 *   yMin likewise for y and height;
 *   xMax of baseRect < xMax of rectToFitIn: width = that xMax - x;
 *   yMax likewise for height.
 * xMin and xMax are the smaller and larger of x and x + width (y likewise). With a negative
 * width x is the larger edge, so moving xMax then spans only from x: (4, 0, -4, 2) fitted to
 * (5, 0, 1, 1) gives (4, 0, 2, 2).
 */
typedef void (*PixcompFitRectInsideRectFn)(RectInt* baseRect, RectInt* rectToFitIn);

/*
 * TextureTasks.AddOpacity(texture, opacity): scales every pixel's alpha by opacity, in place.
 *   texture  NativeArray of Color32, by reference. Its write test is made once, first (also when
 *            it is empty); then each pixel is read with its checks and stored back through
 *            buffer without a check.
 *   opacity  any float. The new alpha is float(alpha) * opacity truncated toward zero and held
 *            to 0..255: 0.5 turns 255 into 127, 0.999 turns 255 into 254, 2 turns 128 into 255;
 *            a negative or NaN product gives 0. r, g and b are left alone.
 * Failures: the index report for an index outside minIndex..maxIndex (the pixels before it
 * already carry their new alpha), refusals of the host's checks. Services:
 * CheckWriteAndThrowNoEarlyOut_Injected, CheckReadAndThrowNoEarlyOut_Injected (on a version
 * mismatch), dravo_abort.
 */
typedef void (*PixcompAddOpacityFn)(NativeArray* texture, float opacity);

/*
 * The entry table: X(index, id, class, method, shape, services...). The
 * exported name of an entry is its id; set-up visits the rows in this order
 * and resolves each row's services in the listed order.
 */
#define PIXCOMP_ENTRIES(X)                                                                    \
    X(1, "c95600f9de518a085737386509d9b8d4", PixelBlends, Exclusion, Blend, dravo_abort)      \
    X(2, "2de8ddd22a8f6d0ef2b8eff2887c8633", PixelBlends, MultiplyUnsignedByte, Byte,         \
      dravo_abort)                                                                            \
    X(3, "b4029c39bb5da310eede85aa3cf2dce8", PixelBlends, GetLuminosity, Float3, dravo_abort) \
    X(4, "e59d509ebc82e310a8a65f4e56b9f4eb", TextureTasks, GetCombinedRect, GetCombinedRect,  \
      dravo_abort, CheckReadAndThrowNoEarlyOut_Injected)                                      \
    X(5, "d975fb982e0fa0205a255afb5261f506", ImportUtilities, IsEmptyImage, IsEmptyImage,     \
      dravo_abort, CheckReadAndThrowNoEarlyOut_Injected)                                      \
    X(6, "fb505ad7275baf2b23bc1be4b6236344", PixelBlends, Subtract, Blend, dravo_abort)       \
    X(7, "695035de84a6c938d76b2d5a542459e2", PixelBlends, Divide, Blend, dravo_abort)         \
    X(8, "852e9911b6f7234136fa22e6c566a701", PixelBlends, Darken, Blend, dravo_abort)         \
    X(9, "233180522d2f5149a6f34e240be3c17a", PixelBlends, ExclusionChannel, Byte, dravo_abort) \
    X(10, "0e9b04385880bf494c03009166ae81c1", PixelBlends, SetSaturation, Float3RefScalar,    \
      dravo_abort)                                                                            \
    X(11, "d40b89f31fe9ad4e980a7e29e801ac4c", PixelBlends, Hue, Blend, dravo_abort)           \
    X(12, "e256ee98e7ae72608aa5eddede910370", PixelBlends, ScreenUnsignedByte, Byte,          \
      dravo_abort)                                                                            \
    X(13, "600d8348af754a677992c9ab11a02056", PixelBlends, MinRef, FloatRefSelect, dravo_abort) \
    X(14, "a75d4e681d117769f8788a26afc1504e", TextureTasks, FlipTextureY, FlipTextureY,       \
      dravo_abort, IsDefaultValue, FreeTracked, MallocTracked, get_IsExecutingJob,            \
      CheckWriteAndThrowNoEarlyOut_Injected, CheckDeallocateAndThrow_Injected,                \
      IsTempMemoryHandle_Injected, GetTempMemoryHandle_Injected, Release_Injected,            \
      Create_Injected, SetNestedContainer_Injected)                                           \
    X(15, "9ae5cd7b9b78036ce6a237afc872882f", PixelBlends, ColorDodge, Blend, dravo_abort)    \
    X(16, "02c339d986f05b6dfa1d96ab3677d293", PixelBlends, DivideUnsignedByte, Byte,          \
      dravo_abort)                                                                            \
    X(17, "b4b6044b4438966d5d1974c91fbe9992", PixelBlends, Addition, Blend, dravo_abort)      \
    X(18, "053cdab268d86e7aa0aa081d7c85e0eb", PixelBlends, SetLuminosity, Float3RefScalar,    \
      dravo_abort)                                                                            \
    X(19, "494c7fbf602a6a7eb14fa946b73b8e7a", PixelBlends, DodgeChannel, Byte, dravo_abort)   \
    X(20, "952f1e3d042caa7e801b607f42221059", PixelBlends, Lighten, Blend, dravo_abort)       \
    X(21, "8c703e8c2505e295a103d76dea16df43", PixelBlends, Multiply, Blend, dravo_abort)      \
    X(22, "c5e67784c86f059c539830502812ad19", PixelBlends, ColorBurn, Blend, dravo_abort)     \
    X(23, "2eb857af279ae9a5d1bf8f7dbc5db440", PixelBlends, BurnChannel, Byte, dravo_abort)    \
    X(24, "ad3699e992ad3caab6e03ed442dc1e91", PixelBlends, Saturation, Blend, dravo_abort)    \
    X(25, "240d088b87174ab6281de7206ceecee7", PixelBlends, Luminosity, Blend, dravo_abort)    \
    X(26, "0cd19a5fce6e30b85645c47e1669eb02", PixelBlends, Overlay, Blend, dravo_abort)       \
    X(27, "6ee2e97802c074b9e5f1d7ffea4f2084", PixelBlends, SoftLightChannel, Byte,           \
      dravo_abort)                                                                            \
    X(28, "432a75fab10162bd17886c134f44d4bb", PixelBlends, HardLight, Blend, dravo_abort)     \
    X(29, "c536024319e748be9f5e73059761ff84", PixelBlends, Difference, Blend, dravo_abort)    \
    X(30, "ccc5f9dabfd031c54db57eb2d49e7441", PixelBlends, Normal, Blend, dravo_abort)        \
    X(31, "0abb28cca03bb5c54a93b39c6be28169", PixelBlends, HardLightChannel, Byte,           \
      dravo_abort)                                                                            \
    X(32, "f6b4868c3e9ab1cc4af920af1a179ae7", PixelBlends, Screen, Blend, dravo_abort)        \
    X(33, "42e17513ae5868d852cab034d3883b3f", PixelBlends, GetSaturation, Float3, dravo_abort) \
    X(34, "8ea40515283c22db9c9580616b6483bd", PixelBlends, ClipColor, Float3Ref, dravo_abort) \
    X(35, "56406dcfe2a5d4dccb8e6dbafae98dd9", TextureTasks, MergeTextures, MergeTextures,     \
      dravo_abort, CheckReadAndThrowNoEarlyOut_Injected, MallocTracked, get_IsExecutingJob,   \
      CheckWriteAndThrowNoEarlyOut_Injected, GetTempMemoryHandle_Injected, Create_Injected,   \
      SetNestedContainer_Injected)                                                            \
    X(36, "58ac227ac14fbede967dc89b99f12766", TextureTasks, FitRectInsideRect,               \
      FitRectInsideRect, dravo_abort)                                                         \
    X(37, "e4beef104b4efde37dc61fb3b586147b", TextureTasks, AddOpacity, AddOpacity,          \
      dravo_abort, CheckReadAndThrowNoEarlyOut_Injected, CheckWriteAndThrowNoEarlyOut_Injected) \
    X(38, "301b5fee6ed3ceec14ef1172e5f55923", PixelBlends, MaxRef, FloatRefSelect, dravo_abort) \
    X(39, "05c5fea4d34568ee5edd4825a544542e", PixelBlends, DifferenceChannel, Byte,          \
      dravo_abort)                                                                            \
    X(40, "fb7559aa2f89f2ef8eccb60d658f8ea5", PixelBlends, SoftLight, Blend, dravo_abort)     \
    X(41, "a70fbc8cbb64e5f8db53d6f07a8e4bbe", PixelBlends, ColorBlend, Blend, dravo_abort)    \
    X(42, "48c9dc79efe92efebeea9bdda6ff5768", PixelBlends, DivideChannel, Byte, dravo_abort)

#define PIXCOMP_ENTRY_COUNT 42
#define PIXCOMP_SERVICE_COUNT 13

/* Entry ids as named constants, e.g. PIXCOMP_ID_PixelBlends_Normal. */
#define PIXCOMP_ID_CONSTANT(index, id, Class, Method, ...) \
    static const char* const PIXCOMP_ID_##Class##_##Method = id;
PIXCOMP_ENTRIES(PIXCOMP_ID_CONSTANT)
#undef PIXCOMP_ID_CONSTANT

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(Color32) == 4, "Color32 is one 32-bit word");
static_assert(sizeof(RectInt) == 16 && sizeof(int2) == 8, "rectangle records");
static_assert(offsetof(RectInt, width) == 8 && offsetof(RectInt, height) == 12, "RectInt fields");
static_assert(sizeof(AtomicSafetyHandle) == 16, "AtomicSafetyHandle is 16 bytes");
static_assert(offsetof(AtomicSafetyHandle, version) == 8, "version at 8");
static_assert(offsetof(AtomicSafetyHandle, safetyId) == 12, "safetyId at 12");
static_assert(sizeof(NativeArray) == 48 && alignof(NativeArray) == 8, "NativeArray is 48 bytes");
static_assert(offsetof(NativeArray, length) == 8, "length at 8");
static_assert(offsetof(NativeArray, minIndex) == 12, "minIndex at 12");
static_assert(offsetof(NativeArray, maxIndex) == 16, "maxIndex at 16");
static_assert(offsetof(NativeArray, safety) == 24, "safety at 24");
static_assert(offsetof(NativeArray, allocator) == 40, "allocator at 40");
static_assert(sizeof(MergeOutput) == 64, "MergeOutput is 64 bytes");
static_assert(offsetof(MergeOutput, mergedTexture) == 16, "mergedTexture at 16");
#define PIXCOMP_ABI_ASSERT static_assert
#else
_Static_assert(sizeof(Color32) == 4 && sizeof(RectInt) == 16, "pixel and rectangle records");
_Static_assert(sizeof(AtomicSafetyHandle) == 16, "AtomicSafetyHandle is 16 bytes");
_Static_assert(sizeof(NativeArray) == 48, "NativeArray is 48 bytes");
_Static_assert(offsetof(NativeArray, safety) == 24 && offsetof(NativeArray, allocator) == 40,
               "NativeArray fields");
_Static_assert(sizeof(MergeOutput) == 64, "MergeOutput is 64 bytes");
#define PIXCOMP_ABI_ASSERT _Static_assert
#endif

/* Each mode's enumerator, numbered by its row, is the value that row states; one row a mode. */
#define PIXCOMP_BLEND_MODE_CHECK(name, value) \
    PIXCOMP_ABI_ASSERT(BlendModes_##name == value, "BlendModes_" #name " is " #value);
PIXCOMP_BLEND_MODES(PIXCOMP_BLEND_MODE_CHECK)
#undef PIXCOMP_BLEND_MODE_CHECK
/* Each stated count is the number of rows of its table. */
#define PIXCOMP_TABLE_ROW(...) +1
PIXCOMP_ABI_ASSERT(0 PIXCOMP_BLEND_MODES(PIXCOMP_TABLE_ROW) == BlendModes_Count,
                   "BlendModes_Count is the number of modes");
PIXCOMP_ABI_ASSERT(0 PIXCOMP_ENTRIES(PIXCOMP_TABLE_ROW) == PIXCOMP_ENTRY_COUNT,
                   "PIXCOMP_ENTRY_COUNT is the number of entries");
PIXCOMP_ABI_ASSERT(0 PIXCOMP_SERVICES(PIXCOMP_TABLE_ROW) == PIXCOMP_SERVICE_COUNT,
                   "PIXCOMP_SERVICE_COUNT is the number of services");
#undef PIXCOMP_TABLE_ROW
#undef PIXCOMP_ABI_ASSERT

/* ---- Example: a whole host in C for the merge ---------------------------------------------- */

/*
 * The program between the two merge_host.c marker lines is complete as it stands: it binds the
 * library, merges two layers, prints the canvas and disposes of it, then gets back the canvas
 * of a merge that failed. The install test builds and runs exactly this text and requires
 * exactly the output stated after it. (Half-covering red multiplied onto white gives 126, not
 * the 127 of exact arithmetic: the compositing step truncates; README, "One-level differences
 * that are not bugs".)

---- begin merge_host.c ----
// merge_host.c: a whole host for MergeTextures in C. It serves the services the merge calls,
// merges two layers, prints the canvas from its top row down, disposes of it, and gets back
// what a failed merge leaves behind. Single-threaded, ISO C11; build with:
//   cc -std=c11 -Wall -Wextra -Wpedantic merge_host.c -ldl
// Run: ./merge_host path/to/libpixcomp.so
#include <dlfcn.h>
#include <pixcomp/abi.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// ---- Safety handles: a version word per container, its low three (access) bits clear ------
static uint32_t versionWords[16];
static int wordsIssued;

static AtomicSafetyHandle NewHandle(void) {
    AtomicSafetyHandle handle;
    uint32_t* word = &versionWords[wordsIssued++];  // a real host grows this
    *word = 8;                                      // version 1 above the access bits
    handle.versionWord = word;
    handle.version = (int32_t)*word;  // equal to the word: every access test passes
    handle.safetyId = wordsIssued;
    return handle;
}

// Ends a handle: every copy of it now fails its access tests.
static void EndHandle(AtomicSafetyHandle* handle) { *handle->versionWord += 8; }

// A view of host memory: whole (minIndex 0, maxIndex length - 1), kept by the host (label 1).
static NativeArray View(void* data, int32_t length) {
    NativeArray view;
    memset(&view, 0, sizeof view);
    view.buffer = data;
    view.length = length;
    view.maxIndex = length - 1;
    view.safety = NewHandle();
    view.allocator = PIXCOMP_ALLOCATOR_NOT_OWNED;
    return view;
}

// ---- Function addresses --------------------------------------------------------------------
// ISO C converts neither way between function and object pointers, yet the resolver answers a
// void* and dlsym returns one. POSIX gives both the same size and representation, so the bytes
// are copied, which -Wpedantic accepts.
typedef void (*AnyFunction)(void);

static void* AddressOf(AnyFunction function) {
    void* address;
    memcpy(&address, &function, sizeof address);
    return address;
}

// Sets *functionPointer (of any function pointer type) to the export `name`; 0 when missing.
static int Lookup(void* library, const char* name, void* functionPointer) {
    void* address = dlsym(library, name);
    memcpy(functionPointer, &address, sizeof address);
    return address != NULL;
}

// ---- The services the merge calls ----------------------------------------------------------
static jmp_buf failed;
static char report[512];

// A failure report. Both strings live in the library's frames: copy them, then leave.
static void Abort(const char* exceptionTypeName, const char* message) {
    snprintf(report, sizeof report, "%s: %s", exceptionTypeName, message);
    longjmp(failed, 1);  // must not return
}

// Asked only after a version test failed; returning allows the access.
static void AllowAccess(AtomicSafetyHandle* handleCopy) { (void)handleCopy; }

// The canvas comes from here; the newest block under the library's label is remembered, so
// that the host can take back the canvas of a merge that failed.
static void* newestBlock;
static void* MallocTracked(int64_t size, int32_t alignment, int32_t allocator, int32_t skip) {
    (void)alignment;  // 4, which malloc's alignment covers
    (void)skip;
    void* block = malloc(size > 0 ? (size_t)size : 1);
    if (allocator == PIXCOMP_ALLOCATOR_LABEL) newestBlock = block;
    return block;
}

static void CreateHandle(AtomicSafetyHandle* zeroedHandle) { *zeroedHandle = NewHandle(); }
static uint8_t IsExecutingJob(void) { return 0; }

// Null for the services the merge never calls: the library never calls a null answer.
static void* Resolve(const char* name) {
    if (strcmp(name, "dravo_abort") == 0) return AddressOf((AnyFunction)Abort);
    if (strcmp(name, PIXCOMP_SAFETY_SERVICE "CheckReadAndThrowNoEarlyOut_Injected") == 0 ||
        strcmp(name, PIXCOMP_SAFETY_SERVICE "CheckWriteAndThrowNoEarlyOut_Injected") == 0) {
        return AddressOf((AnyFunction)AllowAccess);
    }
    if (strcmp(name, PIXCOMP_SAFETY_SERVICE "Create_Injected") == 0) {
        return AddressOf((AnyFunction)CreateHandle);
    }
    if (strcmp(name, PIXCOMP_UTILITY_SERVICE "MallocTracked") == 0) {
        return AddressOf((AnyFunction)MallocTracked);
    }
    if (strcmp(name, "Kevra.Jobs.LowLevel.Unsafe.JobsUtility::get_IsExecutingJob") == 0) {
        return AddressOf((AnyFunction)IsExecutingJob);
    }
    return NULL;
}

// The caller owns the canvas: end its handle and free its block through the allocator that
// answered MallocTracked.
static void DisposeCanvas(NativeArray* canvas) {
    EndHandle(&canvas->safety);
    free(canvas->buffer);
    canvas->buffer = NULL;
    canvas->allocator = 0;
}

static void PrintCanvas(const MergeOutput* output) {
    const RectInt c = output->combinedRect;
    const Color32* pixels = (const Color32*)output->mergedTexture.buffer;
    printf("canvas x=%d y=%d width=%d height=%d\n", c.x, c.y, c.width, c.height);
    for (int32_t row = c.height - 1; row >= 0; --row) {  // canvas rows are stored from the bottom
        printf("y=%d:", c.y + row);
        for (int32_t column = 0; column < c.width; ++column) {
            const Color32 p = pixels[row * c.width + column];
            printf(" (%d, %d, %d, %d)", p.r, p.g, p.b, p.a);
        }
        printf("\n");
    }
}

int main(int argc, char** argv) {
    void* library = dlopen(argc > 1 ? argv[1] : "libpixcomp.so", RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    PixcompInitializeFn initialize;
    PixcompMergeTexturesFn merge;
    if (!Lookup(library, PIXCOMP_INITIALIZE_NAME, &initialize) ||
        !Lookup(library, PIXCOMP_ID_TextureTasks_MergeTextures, &merge)) {
        fprintf(stderr, "not a pixcomp library\n");
        return 1;
    }
    initialize(Resolve);  // once, before any entry

    // Layer 0: 2 x 2 opaque pixels at (0, 0), stored from the top row down.
    Color32 backdrop[4] = {
        {255, 255, 255, 255}, {255, 255, 255, 255},  // top row, y = 1
        {0, 0, 255, 255},     {0, 255, 0, 255},      // bottom row, y = 0
    };
    // Layer 1: one half-covering red pixel at (1, 1), multiplied onto the top-right pixel.
    Color32 shade[1] = {{255, 0, 0, 128}};
    intptr_t textures[2] = {(intptr_t)backdrop, (intptr_t)shade};
    RectInt textureSizes[2] = {{0, 0, 2, 2}, {1, 1, 1, 1}};
    BlendModes blendModes[2] = {BlendModes_Normal, BlendModes_Multiply};
    NativeArray texturesView = View(textures, 2);
    NativeArray sizesView = View(textureSizes, 2);
    NativeArray modesView = View(blendModes, 2);

    MergeOutput output;
    if (setjmp(failed) != 0) {
        fprintf(stderr, "%s\n", report);
        return 1;
    }
    merge(&texturesView, &sizesView, &modesView, &output);
    PrintCanvas(&output);
    DisposeCanvas(&output.mergedTexture);

    // A failed merge: two layers but one mode. Layer 0 is drawn, reading the second mode fails
    // and output stays as it was; the canvas stays with the host, which takes it back.
    NativeArray oneMode = View(blendModes, 1);
    newestBlock = NULL;
    if (setjmp(failed) == 0) {
        merge(&texturesView, &sizesView, &oneMode, &output);
        return 1;  // not reached: the merge fails
    }
    printf("failed: %s\n", report);
    free(newestBlock);  // its handle is never used again
    return 0;
}
---- end merge_host.c ----

It prints:
---- begin merge_host output ----
canvas x=0 y=0 width=2 height=2
y=1: (255, 255, 255, 255) (255, 126, 126, 255)
y=0: (0, 0, 255, 255) (0, 255, 0, 255)
failed: System.IndexOutOfRangeException: Index 1 is out of range of '1' Length.
---- end merge_host output ----
 */

#endif /* PIXCOMP_ABI_H */

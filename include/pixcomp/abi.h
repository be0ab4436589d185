/*
 * pixcomp boundary: the records, constants and function types that cross
 * between a host and libpixcomp.so. Plain C so that any host language with a
 * C foreign-function interface can mirror it.
 *
 * Conventions:
 *  - Every exported function uses the System V AMD64 calling convention.
 *  - "By reference" parameters are pointers to the caller's storage.
 *  - Byte and bool results come back zero-extended to 32 bits (uint32_t).
 *  - The host binds the library once with dravo.initialize(resolver) before
 *    calling any entry; the resolver answers each service name with the
 *    address the library is to call.
 */
#ifndef PIXCOMP_ABI_H
#define PIXCOMP_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One pixel; as a 32-bit little-endian word r is the lowest byte. */
typedef struct Color32 {
    uint8_t r, g, b, a;
} Color32;

typedef struct RectInt {
    int32_t x, y, width, height;
} RectInt;

/* As an image size: x is the width in pixels, y the height in rows. */
typedef struct int2 {
    int32_t x, y;
} int2;

/*
 * The host's grant of access to an array. versionWord points at a word the
 * host owns and may change at any time; version carries access bits in its
 * low three bits.
 */
typedef struct AtomicSafetyHandle {
    uint32_t* versionWord;
    int32_t version;
    int32_t safetyId;
} AtomicSafetyHandle;

/* The array view; the same record for every element type. */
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

typedef struct MergeOutput {
    RectInt combinedRect;
    NativeArray mergedTexture;
} MergeOutput;

/* Layer blend modes; any other value blends as Normal. */
typedef int32_t BlendModes;
enum {
    BlendModes_Normal = 0,
    BlendModes_Multiply = 1,
    BlendModes_Screen = 2,
    BlendModes_Overlay = 3,
    BlendModes_Darken = 4,
    BlendModes_Lighten = 5,
    BlendModes_ColorDodge = 6,
    BlendModes_ColorBurn = 7,
    BlendModes_HardLight = 8,
    BlendModes_SoftLight = 9,
    BlendModes_Difference = 10,
    BlendModes_Exclusion = 11,
    BlendModes_Hue = 12,
    BlendModes_Saturation = 13,
    BlendModes_ColorBlend = 14,
    BlendModes_Luminosity = 15,
    BlendModes_Addition = 16,
    BlendModes_Subtract = 17,
    BlendModes_Divide = 18,
    BlendModes_Count = 19
};

/* Allocator label of every array the library creates. */
#define PIXCOMP_ALLOCATOR_LABEL 4

/* ---- Host services ------------------------------------------------------ */

typedef void* (*PixcompResolver)(const char* serviceName);

/* Must not return: the host leaves the library's frames (exception, longjmp). */
typedef void (*PixcompAbortFn)(const char* exceptionTypeName, const char* message);
/* Boolean answers are read from the low byte of the result register. */
typedef uint8_t (*PixcompIsDefaultValueFn)(AtomicSafetyHandle* handle);
typedef void (*PixcompHandleCheckFn)(AtomicSafetyHandle* handleCopy);
typedef uint8_t (*PixcompIsTempMemoryHandleFn)(AtomicSafetyHandle* handleCopy);
typedef void (*PixcompHandleFillFn)(AtomicSafetyHandle* zeroedHandle);
typedef void* (*PixcompMallocTrackedFn)(int64_t size, int32_t alignment, int32_t allocator,
                                        int32_t callstacksToSkip);
typedef void (*PixcompFreeTrackedFn)(void* memory, int32_t allocator);
typedef uint8_t (*PixcompIsExecutingJobFn)(void);
/* Resolved at set-up but never called. */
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

/* ---- Exported functions ------------------------------------------------- */

typedef void (*PixcompInitializeFn)(PixcompResolver resolver);
typedef void (*PixcompStaticsFn)(void);
typedef uint64_t (*PixcompDebugQueryFn)(int32_t kind, int32_t arg);
typedef uint64_t (*PixcompEntryDebugQueryFn)(uint32_t arg);

#define PIXCOMP_INITIALIZE_NAME "dravo.initialize"
#define PIXCOMP_EXTERNALS_PREFIX "dravo.initialize.externals."
#define PIXCOMP_STATICS_PREFIX "dravo.initialize.statics."
#define PIXCOMP_DEBUG_QUERY_NAME "dravo.debug_query"
#define PIXCOMP_DEBUG_QUERY_PREFIX "dravo.debug_query."

/* Entry shapes: PixcompXxxFn for the shape token Xxx of the table below. */
typedef void (*PixcompBlendFn)(Color32* prevOutColor, Color32* inColor, Color32* outColor);
typedef uint32_t (*PixcompByteFn)(uint8_t valA, uint8_t valB);
typedef float (*PixcompFloat3Fn)(float r, float g, float b);
typedef void (*PixcompFloat3RefScalarFn)(float* r, float* g, float* b, float value);
typedef void (*PixcompFloat3RefFn)(float* r, float* g, float* b);
typedef float* (*PixcompFloatRefSelectFn)(float* a, float* b);
typedef void (*PixcompGetCombinedRectFn)(NativeArray* rects, RectInt* combinedRect);
typedef uint32_t (*PixcompIsEmptyImageFn)(NativeArray* image);
typedef void (*PixcompFlipTextureYFn)(Color32* texturePtr, int32_t length, int2* size);
typedef void (*PixcompMergeTexturesFn)(NativeArray* textures, NativeArray* textureSizes,
                                       NativeArray* blendModes, MergeOutput* output);
typedef void (*PixcompFitRectInsideRectFn)(RectInt* baseRect, RectInt* rectToFitIn);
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
#else
_Static_assert(sizeof(NativeArray) == 48, "NativeArray is 48 bytes");
_Static_assert(sizeof(MergeOutput) == 64, "MergeOutput is 64 bytes");
#endif

#endif /* PIXCOMP_ABI_H */

// One forwarder per entry shape of the entry table: an extern "C" function with the boundary
// signature that passes its arguments to the class method untouched. Byte and bool results are
// widened here, so they cross the boundary zero-extended to 32 bits whatever the method returns.
// Every forwarder runs its method in the floating-point state the arithmetic is defined in,
// whatever the calling thread has set (PIXCOMP_GUARDED).
#pragma once

#include <cstdint>

#include "pixcomp/abi.h"
#include "services/FloatEnvironment.h"

// The method runs in another translation unit, an opaque call, so none of its arithmetic can be
// moved out past the guard's reads and writes of MXCSR.
#define PIXCOMP_GUARDED(...) \
    ::pixcomp::services::RunInDefinitionEnvironment([&] { return __VA_ARGS__; })

#define PIXCOMP_SHAPE_Blend(Name, Method)                                              \
    extern "C" void Name(Color32& prevOutColor, Color32& inColor, Color32& outColor) { \
        PIXCOMP_GUARDED(Method(prevOutColor, inColor, outColor));                      \
    }
#define PIXCOMP_SHAPE_Byte(Name, Method)                   \
    extern "C" uint32_t Name(uint8_t valA, uint8_t valB) { \
        return PIXCOMP_GUARDED(Method(valA, valB));        \
    }
#define PIXCOMP_SHAPE_Float3(Name, Method) \
    extern "C" float Name(float r, float g, float b) { return PIXCOMP_GUARDED(Method(r, g, b)); }
#define PIXCOMP_SHAPE_Float3RefScalar(Name, Method)                   \
    extern "C" void Name(float& r, float& g, float& b, float value) { \
        PIXCOMP_GUARDED(Method(r, g, b, value));                      \
    }
#define PIXCOMP_SHAPE_Float3Ref(Name, Method) \
    extern "C" void Name(float& r, float& g, float& b) { PIXCOMP_GUARDED(Method(r, g, b)); }
#define PIXCOMP_SHAPE_FloatRefSelect(Name, Method) \
    extern "C" float* Name(float& a, float& b) { return PIXCOMP_GUARDED(&Method(a, b)); }
#define PIXCOMP_SHAPE_GetCombinedRect(Name, Method)                                       \
    extern "C" void Name(::pixcomp::NativeArray<RectInt>& rects, RectInt& combinedRect) { \
        PIXCOMP_GUARDED(Method(rects, combinedRect));                                     \
    }
#define PIXCOMP_SHAPE_IsEmptyImage(Name, Method)                       \
    extern "C" uint32_t Name(::pixcomp::NativeArray<Color32>& image) { \
        return PIXCOMP_GUARDED(Method(image)) ? 1u : 0u;               \
    }
#define PIXCOMP_SHAPE_FlipTextureY(Name, Method)                            \
    extern "C" void Name(Color32* texturePtr, int32_t length, int2& size) { \
        PIXCOMP_GUARDED(Method(texturePtr, length, size));                  \
    }
#define PIXCOMP_SHAPE_MergeTextures(Name, Method)                                               \
    extern "C" void Name(::pixcomp::NativeArray<intptr_t>& textures,                            \
                         ::pixcomp::NativeArray<RectInt>& textureSizes,                         \
                         ::pixcomp::NativeArray<BlendModes>& blendModes, MergeOutput& output) { \
        PIXCOMP_GUARDED(Method(textures, textureSizes, blendModes, output));                    \
    }
#define PIXCOMP_SHAPE_FitRectInsideRect(Name, Method)               \
    extern "C" void Name(RectInt& baseRect, RectInt& rectToFitIn) { \
        PIXCOMP_GUARDED(Method(baseRect, rectToFitIn));             \
    }
#define PIXCOMP_SHAPE_AddOpacity(Name, Method)                                      \
    extern "C" void Name(::pixcomp::NativeArray<Color32>& texture, float opacity) { \
        PIXCOMP_GUARDED(Method(texture, opacity));                                  \
    }

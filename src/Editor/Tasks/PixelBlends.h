// The per-pixel blend functions, each also an entry of its own. prevOutColor is the pixel already
// on the canvas, inColor the layer pixel, outColor the result; every mode writes all of outColor.
#pragma once

#include <cstdint>

#include "pixcomp/abi.h"

namespace pixcomp {

struct PixelBlends {
    // The nineteen modes, one per row of the mode list, each taking the blend triple.
#define PIXCOMP_DECLARE_BLEND_MODE(name, value) \
    static void name(Color32& prevOutColor, Color32& inColor, Color32& outColor);
    PIXCOMP_BLEND_MODES(PIXCOMP_DECLARE_BLEND_MODE)
#undef PIXCOMP_DECLARE_BLEND_MODE

    static uint8_t MultiplyUnsignedByte(uint8_t valA, uint8_t valB);
    static uint8_t ScreenUnsignedByte(uint8_t valA, uint8_t valB);
    static uint8_t DivideUnsignedByte(uint8_t valA, uint8_t valB);

    // Per-channel helpers of the separable modes: one channel of the blend colour from the same
    // channel of both pixels.
    static uint8_t ExclusionChannel(uint8_t valA, uint8_t valB);
    static uint8_t DodgeChannel(uint8_t prevVal, uint8_t inVal);
    static uint8_t BurnChannel(uint8_t prevVal, uint8_t inVal);
    static uint8_t SoftLightChannel(uint8_t inA, uint8_t inB);
    static uint8_t HardLightChannel(uint8_t valA, uint8_t valB);
    static uint8_t DifferenceChannel(uint8_t valA, uint8_t valB);
    static uint8_t DivideChannel(uint8_t valA, uint8_t valB);

    // Helpers of the non-separable modes: hue, saturation and luminosity of a colour.
    static float GetLuminosity(float r, float g, float b);
    static float GetSaturation(float r, float g, float b);
    static void SetLuminosity(float& r, float& g, float& b, float l);
    static void ClipColor(float& r, float& g, float& b);
    static void SetSaturation(float& r, float& g, float& b, float s);
    // A reference to a or to b, never a copy: SetSaturation's rule chooses channels the same way.
    static float& MinRef(float& a, float& b);
    static float& MaxRef(float& a, float& b);
};

}  // namespace pixcomp

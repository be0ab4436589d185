// The per-pixel blend functions, each also an entry of its own. prevOutColor is the pixel already
// on the canvas, inColor the layer pixel, outColor the result; every mode writes all of outColor.
#pragma once

#include <cstdint>

#include "pixcomp/abi.h"

namespace pixcomp {

struct PixelBlends {
    static void Normal(Color32& prevOutColor, Color32& inColor, Color32& outColor);

    static uint8_t MultiplyUnsignedByte(uint8_t valA, uint8_t valB);
    static uint8_t ScreenUnsignedByte(uint8_t valA, uint8_t valB);
    static uint8_t DivideUnsignedByte(uint8_t valA, uint8_t valB);
};

}  // namespace pixcomp

#include "Editor/Tasks/PixelBlends.h"

#include "Editor/Tasks/BlendCore.h"

namespace pixcomp {

using lanes::Scalar;

// The same arithmetic as blend::Compose, with the memory accesses in the order a caller that
// passes one pixel twice relies on: both alphas, then outColor whole, then prevOutColor's alpha
// again, then channel by channel.
void PixelBlends::Normal(Color32& prevOutColor, Color32& inColor, Color32& outColor) {
    const int32_t inA = inColor.a;
    const int32_t prevA = prevOutColor.a;
    const blend::ComposedAlpha<Scalar> alpha = blend::ComposeAlpha<Scalar>(prevA, inA);
    outColor = Color32{0, 0, 0, static_cast<uint8_t>(alpha.outA)};
    const float weight = blend::ComposeWeight<Scalar>(alpha.k, prevOutColor.a);
    outColor.r =
        static_cast<uint8_t>(blend::ComposeChannel(alpha, weight, inColor.r, prevOutColor.r));
    outColor.g =
        static_cast<uint8_t>(blend::ComposeChannel(alpha, weight, inColor.g, prevOutColor.g));
    outColor.b =
        static_cast<uint8_t>(blend::ComposeChannel(alpha, weight, inColor.b, prevOutColor.b));
}

uint8_t PixelBlends::MultiplyUnsignedByte(uint8_t valA, uint8_t valB) {
    return static_cast<uint8_t>(blend::MultiplyUnsignedByte<int32_t>(valA, valB));
}

uint8_t PixelBlends::ScreenUnsignedByte(uint8_t valA, uint8_t valB) {
    return static_cast<uint8_t>(blend::ScreenUnsignedByte<int32_t>(valA, valB));
}

// The library's own callers never divide by zero. A host calling the entry with valB 0 gets the
// limit of the quotient instead of a crash: 0 for 0 / 0, 255 for anything else.
uint8_t PixelBlends::DivideUnsignedByte(uint8_t valA, uint8_t valB) {
    if (valB == 0) return valA == 0 ? 0 : 255;
    return static_cast<uint8_t>(blend::DivideUnsignedByte<int32_t>(valA, valB));
}

}  // namespace pixcomp

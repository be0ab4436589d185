// The 42 entry ids in entry-table order (index 1 first), written out independently of the
// library's own table so that tests check it rather than echo it.
#pragma once

namespace pixcomp::test {

inline constexpr const char* kEntryIds[42] = {
    "c95600f9de518a085737386509d9b8d4",  // 1 PixelBlends.Exclusion
    "2de8ddd22a8f6d0ef2b8eff2887c8633",  // 2 PixelBlends.MultiplyUnsignedByte
    "b4029c39bb5da310eede85aa3cf2dce8",  // 3 PixelBlends.GetLuminosity
    "e59d509ebc82e310a8a65f4e56b9f4eb",  // 4 TextureTasks.GetCombinedRect
    "d975fb982e0fa0205a255afb5261f506",  // 5 ImportUtilities.IsEmptyImage
    "fb505ad7275baf2b23bc1be4b6236344",  // 6 PixelBlends.Subtract
    "695035de84a6c938d76b2d5a542459e2",  // 7 PixelBlends.Divide
    "852e9911b6f7234136fa22e6c566a701",  // 8 PixelBlends.Darken
    "233180522d2f5149a6f34e240be3c17a",  // 9 PixelBlends.ExclusionChannel
    "0e9b04385880bf494c03009166ae81c1",  // 10 PixelBlends.SetSaturation
    "d40b89f31fe9ad4e980a7e29e801ac4c",  // 11 PixelBlends.Hue
    "e256ee98e7ae72608aa5eddede910370",  // 12 PixelBlends.ScreenUnsignedByte
    "600d8348af754a677992c9ab11a02056",  // 13 PixelBlends.MinRef
    "a75d4e681d117769f8788a26afc1504e",  // 14 TextureTasks.FlipTextureY
    "9ae5cd7b9b78036ce6a237afc872882f",  // 15 PixelBlends.ColorDodge
    "02c339d986f05b6dfa1d96ab3677d293",  // 16 PixelBlends.DivideUnsignedByte
    "b4b6044b4438966d5d1974c91fbe9992",  // 17 PixelBlends.Addition
    "053cdab268d86e7aa0aa081d7c85e0eb",  // 18 PixelBlends.SetLuminosity
    "494c7fbf602a6a7eb14fa946b73b8e7a",  // 19 PixelBlends.DodgeChannel
    "952f1e3d042caa7e801b607f42221059",  // 20 PixelBlends.Lighten
    "8c703e8c2505e295a103d76dea16df43",  // 21 PixelBlends.Multiply
    "c5e67784c86f059c539830502812ad19",  // 22 PixelBlends.ColorBurn
    "2eb857af279ae9a5d1bf8f7dbc5db440",  // 23 PixelBlends.BurnChannel
    "ad3699e992ad3caab6e03ed442dc1e91",  // 24 PixelBlends.Saturation
    "240d088b87174ab6281de7206ceecee7",  // 25 PixelBlends.Luminosity
    "0cd19a5fce6e30b85645c47e1669eb02",  // 26 PixelBlends.Overlay
    "6ee2e97802c074b9e5f1d7ffea4f2084",  // 27 PixelBlends.SoftLightChannel
    "432a75fab10162bd17886c134f44d4bb",  // 28 PixelBlends.HardLight
    "c536024319e748be9f5e73059761ff84",  // 29 PixelBlends.Difference
    "ccc5f9dabfd031c54db57eb2d49e7441",  // 30 PixelBlends.Normal
    "0abb28cca03bb5c54a93b39c6be28169",  // 31 PixelBlends.HardLightChannel
    "f6b4868c3e9ab1cc4af920af1a179ae7",  // 32 PixelBlends.Screen
    "42e17513ae5868d852cab034d3883b3f",  // 33 PixelBlends.GetSaturation
    "8ea40515283c22db9c9580616b6483bd",  // 34 PixelBlends.ClipColor
    "56406dcfe2a5d4dccb8e6dbafae98dd9",  // 35 TextureTasks.MergeTextures
    "58ac227ac14fbede967dc89b99f12766",  // 36 TextureTasks.FitRectInsideRect
    "e4beef104b4efde37dc61fb3b586147b",  // 37 TextureTasks.AddOpacity
    "301b5fee6ed3ceec14ef1172e5f55923",  // 38 PixelBlends.MaxRef
    "05c5fea4d34568ee5edd4825a544542e",  // 39 PixelBlends.DifferenceChannel
    "fb7559aa2f89f2ef8eccb60d658f8ea5",  // 40 PixelBlends.SoftLight
    "a70fbc8cbb64e5f8db53d6f07a8e4bbe",  // 41 PixelBlends.ColorBlend
    "48c9dc79efe92efebeea9bdda6ff5768",  // 42 PixelBlends.DivideChannel
};

}  // namespace pixcomp::test

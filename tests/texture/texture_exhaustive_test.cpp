// The long runs of the texture routines: an image with more bytes than a signed 32-bit count,
// and a dense sweep of opacities over [0, 1].
#include <cstdint>
#include <vector>

#include "support/PixcompTest.h"
#include "texture/TextureSupport.h"

namespace pixcomp::test {
namespace {

class TextureExhaustiveTest : public HostTest {};

// 8192 x 65537 pixels: 536,879,104 of them, 2,147,516,416 bytes, past what a 32-bit byte count
// holds.
TEST_F(TextureExhaustiveTest, AnImageOfMoreThanTwoGibibytesFlips) {
    const int32_t width = 8192, height = 65537;
    const int32_t length = width * height;
    std::vector<Color32> pixels(static_cast<size_t>(length));
    for (int32_t row = 0; row < height; ++row) {
        for (int32_t column = 0; column < width; ++column) {
            pixels[static_cast<size_t>(row) * width + column] =
                FromWord(static_cast<uint32_t>(row) << 13 | static_cast<uint32_t>(column));
        }
    }
    int2 size{width, height};
    Entry<PixcompFlipTextureYFn>(PIXCOMP_ID_TextureTasks_FlipTextureY)(pixels.data(), length,
                                                                       &size);
    for (int32_t row = 0; row < height; ++row) {
        for (int32_t column = 0; column < width; ++column) {
            const uint32_t expected =
                static_cast<uint32_t>(height - 1 - row) << 13 | static_cast<uint32_t>(column);
            const uint32_t actual = Word(pixels[static_cast<size_t>(row) * width + column]);
            if (actual != expected) {
                FAIL() << "row " << row << " column " << column << ": " << actual;
            }
        }
    }
    EXPECT_EQ(Host().LiveBlocks(4), 0u);
}

// The pixels hold every alpha; each opacity starts from them afresh.
TEST_F(AddOpacityTest, EveryOpacityInTheUnitRangeKeepsTheStatedAlphaDensely) {
    std::vector<Color32> original(256), pixels(256);
    for (int a = 0; a < 256; ++a)
        original[a] = {static_cast<uint8_t>(a), 1, 2, static_cast<uint8_t>(a)};
    NativeArray view = Host().View(pixels.data(), 256);
    for (const float opacity : UnitOpacities(257)) {
        pixels = original;
        addOpacity(&view, opacity);
        for (int a = 0; a < 256; ++a) {
            const Color32 expected{static_cast<uint8_t>(a), 1, 2,
                                   static_cast<uint8_t>(StatedAlpha(a, opacity))};
            if (!(pixels[a] == expected)) {
                FAIL() << "alpha " << a << " at opacity " << opacity << ": " << pixels[a];
            }
        }
    }
}

}  // namespace
}  // namespace pixcomp::test

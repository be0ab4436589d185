// The 8-bit helpers over every byte pair, against their mathematical definitions, reading the full
// 32-bit result that crosses the boundary.
#include "support/PixcompTest.h"

namespace pixcomp::test {
namespace {

// a * b / 255 rounded to nearest, in exact integers: floor((2ab + 255) / 510).
uint32_t RoundedProduct(uint32_t a, uint32_t b) { return (2 * a * b + 255) / 510; }

class ByteHelpersTest : public HostTest {
  protected:
    PixcompByteFn multiply = Entry<PixcompByteFn>(PIXCOMP_ID_PixelBlends_MultiplyUnsignedByte);
    PixcompByteFn screen = Entry<PixcompByteFn>(PIXCOMP_ID_PixelBlends_ScreenUnsignedByte);
    PixcompByteFn divide = Entry<PixcompByteFn>(PIXCOMP_ID_PixelBlends_DivideUnsignedByte);
};

TEST_F(ByteHelpersTest, StatedExamples) {
    const struct {
        PixcompByteFn helper;
        uint8_t a, b;
        uint32_t expected;
    } cases[] = {
        {multiply, 255, 255, 255}, {multiply, 128, 128, 64}, {multiply, 10, 20, 1},
        {multiply, 0, 77, 0},      {screen, 255, 13, 255},   {screen, 0, 13, 13},
        {screen, 200, 100, 222},   {divide, 255, 1, 1},      {divide, 1, 2, 127},
        {divide, 0, 9, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.helper(c.a, c.b), c.expected) << int(c.a) << ", " << int(c.b);
    }
}

TEST_F(ByteHelpersTest, MultiplyIsTheRoundedProductOfTwoFractions) {
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t b = 0; b < 256; ++b) {
            ASSERT_EQ(multiply(uint8_t(a), uint8_t(b)), RoundedProduct(a, b)) << a << " " << b;
        }
    }
}

TEST_F(ByteHelpersTest, ScreenIsTheSumLessTheRoundedProduct) {
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t b = 0; b < 256; ++b) {
            ASSERT_EQ(screen(uint8_t(a), uint8_t(b)), a + b - RoundedProduct(a, b))
                << a << " " << b;
        }
    }
}

TEST_F(ByteHelpersTest, DivideIsTheLowByteOfTheTruncatedQuotient) {
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t b = 1; b < 256; ++b) {
            ASSERT_EQ(divide(uint8_t(a), uint8_t(b)), ((a * 255) / b) & 0xFF) << a << " " << b;
        }
    }
}

// A host may call the entry with a zero divisor: it gets the limit of the quotient, not a crash.
TEST_F(ByteHelpersTest, DivideByZeroGivesZeroOrFull) {
    EXPECT_EQ(divide(0, 0), 0u);
    for (uint32_t a = 1; a < 256; ++a) ASSERT_EQ(divide(uint8_t(a), 0), 255u) << a;
}

}  // namespace
}  // namespace pixcomp::test

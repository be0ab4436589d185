// The ten 8-bit helpers through their entries (the three byte helpers and the seven channel
// helpers): the stated examples and known corner values, and every byte pair against the helper's
// rule in the model, written as exact arithmetic (min, max, absolute difference, rounded products,
// floor quotients) and, for soft light, the curve in single precision. Every pair compares the full
// 32-bit result that crosses the boundary.
#include <gtest/gtest.h>

#include <cstdint>

#include "blend/BlendModel.h"
#include "blend/BlendTesting.h"

namespace pixcomp::test {
namespace {

// The byte helper's quotient over every divisor. The definition leaves a zero divisor open (the
// library never passes one); a host may still call the entry with it, and the library's own choice
// is the limit of the quotient (0 for 0, else full), not a crash: those 256 pairs check that
// choice, not the defining arithmetic.
int DivideUnsignedByte(int a, int b) {
    if (b == 0) return a == 0 ? 0 : 255;
    return model::DivideByte(a, b);
}

struct ChannelHelper {
    const char* name;
    const char* id;
    int (*rule)(int, int);
};

void PrintTo(const ChannelHelper& helper, std::ostream* out) { *out << helper.name; }

#define PIXCOMP_HELPER(Name, rule) \
    ChannelHelper { #Name, PIXCOMP_ID_PixelBlends_##Name, rule }
// a * b / 255 rounded to nearest, in exact integers; the sum less that; the low byte of the
// truncated quotient a * 255 / b.
const ChannelHelper kMultiplyByte = PIXCOMP_HELPER(MultiplyUnsignedByte, model::MultiplyByte);
const ChannelHelper kScreenByte = PIXCOMP_HELPER(ScreenUnsignedByte, model::ScreenByte);
const ChannelHelper kDivideByte = PIXCOMP_HELPER(DivideUnsignedByte, DivideUnsignedByte);
const ChannelHelper kExclusion = PIXCOMP_HELPER(ExclusionChannel, model::ExclusionChannel);
const ChannelHelper kDodge = PIXCOMP_HELPER(DodgeChannel, model::DodgeChannel);
const ChannelHelper kBurn = PIXCOMP_HELPER(BurnChannel, model::BurnChannel);
const ChannelHelper kSoftLight = PIXCOMP_HELPER(SoftLightChannel, model::SoftLightChannel);
const ChannelHelper kHardLight = PIXCOMP_HELPER(HardLightChannel, model::HardLightChannel);
const ChannelHelper kDifference = PIXCOMP_HELPER(DifferenceChannel, model::DifferenceChannel);
const ChannelHelper kDivide = PIXCOMP_HELPER(DivideChannel, model::DivideChannel);
#undef PIXCOMP_HELPER

struct HelperCase {
    const ChannelHelper& helper;
    int a, b;
    int expected;
};

void PrintTo(const HelperCase& c, std::ostream* out) {
    *out << c.helper.name << "(" << c.a << ", " << c.b << ")";
}

class ChannelHelperExampleTest : public HostTest,
                                 public ::testing::WithParamInterface<HelperCase> {};

TEST_P(ChannelHelperExampleTest, GivesTheKnownByte) {
    const HelperCase& c = GetParam();
    EXPECT_EQ(
        Entry<PixcompByteFn>(c.helper.id)(static_cast<uint8_t>(c.a), static_cast<uint8_t>(c.b)),
        static_cast<uint32_t>(c.expected));
    EXPECT_EQ(c.helper.rule(c.a, c.b), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    ByteHelpers, ChannelHelperExampleTest,
    ::testing::Values(HelperCase{kMultiplyByte, 255, 255, 255},
                      HelperCase{kMultiplyByte, 128, 128, 64}, HelperCase{kMultiplyByte, 10, 20, 1},
                      HelperCase{kMultiplyByte, 0, 77, 0}, HelperCase{kScreenByte, 255, 13, 255},
                      HelperCase{kScreenByte, 0, 13, 13}, HelperCase{kScreenByte, 200, 100, 222},
                      HelperCase{kDivideByte, 255, 1, 1}, HelperCase{kDivideByte, 1, 2, 127},
                      HelperCase{kDivideByte, 0, 9, 0}));

INSTANTIATE_TEST_SUITE_P(
    Corners, ChannelHelperExampleTest,
    ::testing::Values(
        // The order of the guards decides the corners of the divisions.
        HelperCase{kDodge, 0, 255, 0}, HelperCase{kBurn, 255, 0, 255}, HelperCase{kDivide, 0, 0, 0},
        HelperCase{kDivide, 5, 0, 255},
        // Soft light's polynomial curve (inA up to 63) and square-root curve (64 and up).
        HelperCase{kSoftLight, 0, 255, 0}, HelperCase{kSoftLight, 255, 0, 255},
        HelperCase{kSoftLight, 50, 200, 86}, HelperCase{kSoftLight, 128, 200, 158},
        HelperCase{kHardLight, 100, 200, 188}, HelperCase{kHardLight, 100, 50, 39},
        HelperCase{kExclusion, 255, 255, 0}, HelperCase{kExclusion, 128, 128, 128},
        HelperCase{kDifference, 200, 100, 100}, HelperCase{kDifference, 100, 200, 100}));

class ChannelHelperExhaustiveTest : public HostTest,
                                    public ::testing::WithParamInterface<ChannelHelper> {};

TEST_P(ChannelHelperExhaustiveTest, MatchesItsRuleOnEveryBytePair) {
    const ChannelHelper& c = GetParam();
    const PixcompByteFn helper = Entry<PixcompByteFn>(c.id);
    int mismatches = 0;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const uint32_t actual = helper(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
            const int expected = c.rule(a, b);
            if (actual != static_cast<uint32_t>(expected) && ++mismatches <= 5) {
                ADD_FAILURE() << c.name << "(" << a << ", " << b << ") = " << actual
                              << ", expected " << expected;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Helpers, ChannelHelperExhaustiveTest,
                         ::testing::Values(kMultiplyByte, kScreenByte, kDivideByte, kExclusion,
                                           kDodge, kBurn, kSoftLight, kHardLight, kDifference,
                                           kDivide),
                         [](const ::testing::TestParamInfo<ChannelHelper>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace pixcomp::test

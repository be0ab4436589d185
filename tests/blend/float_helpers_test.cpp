// The seven float helpers of the non-separable modes through their entries: worked examples
// as exact bit patterns, the references MinRef and MaxRef return, and the helpers against the
// model over random colours, NaN and infinities included.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "blend/BlendModel.h"
#include "blend/BlendTesting.h"

namespace pixcomp::test {
namespace {

struct Rgb {
    float r, g, b;
};

bool HasNaN(const Rgb& c, float value = 0.0f) {
    return std::isnan(c.r) || std::isnan(c.g) || std::isnan(c.b) || std::isnan(value);
}

void ExpectBits(const Rgb& actual, const Rgb& expected, bool nanInputs = false) {
    EXPECT_TRUE(SameFloat(actual.r, expected.r, nanInputs)) << actual.r << " for " << expected.r;
    EXPECT_TRUE(SameFloat(actual.g, expected.g, nanInputs)) << actual.g << " for " << expected.g;
    EXPECT_TRUE(SameFloat(actual.b, expected.b, nanInputs)) << actual.b << " for " << expected.b;
}

class FloatHelperTest : public HostTest {
  protected:
    Rgb SetSaturation(Rgb c, float s) {
        Entry<PixcompFloat3RefScalarFn>(PIXCOMP_ID_PixelBlends_SetSaturation)(&c.r, &c.g, &c.b, s);
        return c;
    }
    Rgb SetLuminosity(Rgb c, float l) {
        Entry<PixcompFloat3RefScalarFn>(PIXCOMP_ID_PixelBlends_SetLuminosity)(&c.r, &c.g, &c.b, l);
        return c;
    }
    Rgb ClipColor(Rgb c) {
        Entry<PixcompFloat3RefFn>(PIXCOMP_ID_PixelBlends_ClipColor)(&c.r, &c.g, &c.b);
        return c;
    }
    float GetLuminosity(Rgb c) {
        return Entry<PixcompFloat3Fn>(PIXCOMP_ID_PixelBlends_GetLuminosity)(c.r, c.g, c.b);
    }
    float GetSaturation(Rgb c) {
        return Entry<PixcompFloat3Fn>(PIXCOMP_ID_PixelBlends_GetSaturation)(c.r, c.g, c.b);
    }
};

TEST_F(FloatHelperTest, LuminosityWeighsTheChannels) {
    EXPECT_EQ(Bits(GetLuminosity({0.2f, 0.4f, 0.6f})), Bits(0.361999989f));
    EXPECT_EQ(Bits(GetLuminosity({1.0f, 1.0f, 1.0f})), Bits(1.0f));
}

TEST_F(FloatHelperTest, SaturationIsTheSpreadOfTheChannels) {
    EXPECT_EQ(Bits(GetSaturation({0.2f, 0.4f, 0.6f})), Bits(0.6f - 0.2f));
    EXPECT_EQ(Bits(GetSaturation({0.9f, 0.1f, 0.5f})), Bits(0.9f - 0.1f));
    EXPECT_EQ(Bits(GetSaturation({0.3f, 0.3f, 0.3f})), Bits(0.0f));
}

TEST_F(FloatHelperTest, SetSaturationKeepsTheHue) {
    ExpectBits(SetSaturation({0.4f, 0.4f, 0.4f}, 0.7f), {0.0f, 0.0f, 0.0f});
    ExpectBits(SetSaturation({0.2f, 0.2f, 0.6f}, 0.5f), {0.0f, 0.0f, 0.5f});
    // g is the largest of two equal channels and receives s itself; r is computed.
    ExpectBits(SetSaturation({0.7f, 0.7f, 0.0f}, 0.9f), {0.900000036f, 0.899999976f, 0.0f});
}

TEST_F(FloatHelperTest, ClipColorRunsBothStepsWithTheMaximumOfEntry) {
    ExpectBits(ClipColor({-0.2f, 0.5f, 1.4f}), {0.153907001f, 0.433304459f, 0.792529702f});
}

TEST_F(FloatHelperTest, SetLuminosityShiftsThenClips) {
    ExpectBits(SetLuminosity({0.2f, 0.4f, 0.6f}, 0.9f), {0.831932724f, 0.915966332f, 1.0f});
}

// A grey above 1 has x - L = 0: every channel becomes L + 0 / 0, stored as the division gave it.
TEST_F(FloatHelperTest, UnguardedDivisionsStoreNaN) {
    const Rgb clipped = ClipColor({2.0f, 2.0f, 2.0f});
    EXPECT_TRUE(std::isnan(clipped.r) && std::isnan(clipped.g) && std::isnan(clipped.b));
    Rgb expected{2.0f, 2.0f, 2.0f};
    model::ClipColor(expected.r, expected.g, expected.b);
    ExpectBits(clipped, expected);
    const Rgb shifted = SetLuminosity({0.5f, 0.5f, 0.5f}, 2.0f);
    EXPECT_TRUE(std::isnan(shifted.r) && std::isnan(shifted.g) && std::isnan(shifted.b));
    ExpectBits(shifted, expected);
}

// The channels are updated through the references as the definition updates them: when two are
// one float, the later update starts from the earlier one's result, and SetSaturation writes the
// middle, the largest and the smallest channel in that order.
TEST_F(FloatHelperTest, AliasedChannelsAreUpdatedInOrder) {
    const auto clip = Entry<PixcompFloat3RefFn>(PIXCOMP_ID_PixelBlends_ClipColor);
    const auto shift = Entry<PixcompFloat3RefScalarFn>(PIXCOMP_ID_PixelBlends_SetLuminosity);
    const auto saturate = Entry<PixcompFloat3RefScalarFn>(PIXCOMP_ID_PixelBlends_SetSaturation);
    for (const Rgb start : {Rgb{-0.2f, 0.5f, 1.4f}, Rgb{1.3f, 0.1f, -0.4f}, Rgb{0.5f, 0.9f, 0.2f},
                            Rgb{0.7f, 0.2f, 0.7f}}) {
        Rgb actual = start;
        Rgb expected = start;
        clip(&actual.r, &actual.r, &actual.b);
        model::ClipColor(expected.r, expected.r, expected.b);
        ExpectBits(actual, expected);
        actual = expected = start;
        shift(&actual.r, &actual.g, &actual.g, 0.8f);
        model::SetLuminosity(expected.r, expected.g, expected.g, 0.8f);
        ExpectBits(actual, expected);
        for (const float s : {0.3f, 0.9f}) {
            actual = expected = start;
            saturate(&actual.r, &actual.g, &actual.r, s);
            model::SetSaturation(expected.r, expected.g, expected.r, s);
            ExpectBits(actual, expected);
            actual = expected = start;
            saturate(&actual.r, &actual.b, &actual.b, s);
            model::SetSaturation(expected.r, expected.b, expected.b, s);
            ExpectBits(actual, expected);
        }
    }
}

// Random colours around 0..1, with greys, near-greys (a few ulps apart, where the divisions
// blow up), NaN and infinite channels, signed zeros and the smallest subnormal, against the model
// bit for bit.
class FloatSource {
  public:
    explicit FloatSource(uint64_t seed) : random_(seed) {}

    float Channel() {
        switch (random_() % 16) {
            case 0:
                return std::numeric_limits<float>::quiet_NaN();
            case 1:
                return std::numeric_limits<float>::infinity();
            case 2:
                return 0.0f;
            case 3:
                return 1.0f;
            case 4:
                return -std::numeric_limits<float>::infinity();
            case 5:
                return -0.0f;
            case 6:
                return std::numeric_limits<float>::denorm_min();
            default:
                return std::uniform_real_distribution<float>(-0.5f, 1.5f)(random_);
        }
    }

    Rgb Color() {
        const float r = Channel();
        switch (random_() % 4) {
            case 0:
                return {r, r, r};
            case 1:
                return {r, Near(r), Near(r)};
            case 2:
                return {r, r, Channel()};
            default:
                return {r, Channel(), Channel()};
        }
    }

  private:
    // A few bit patterns up or down, wrapping: -0 steps over into NaNs or to negative subnormals.
    float Near(float value) {
        const uint32_t steps = static_cast<uint32_t>(random_() % 7) - 3u;
        return std::bit_cast<float>(std::bit_cast<uint32_t>(value) + steps);
    }

    std::mt19937_64 random_;
};

TEST_F(FloatHelperTest, MatchTheModelOnRandomColours) {
    FloatSource source(0x5eed0003);
    const int count = 200000 / kRandomScale;
    for (int n = 0; n < count && !HasFailure(); ++n) {
        const Rgb c = source.Color();
        const float value = source.Channel();
        const bool nanInputs = HasNaN(c, value);
        Rgb expected = c;
        model::ClipColor(expected.r, expected.g, expected.b);
        ExpectBits(ClipColor(c), expected, nanInputs);
        expected = c;
        model::SetLuminosity(expected.r, expected.g, expected.b, value);
        ExpectBits(SetLuminosity(c, value), expected, nanInputs);
        expected = c;
        model::SetSaturation(expected.r, expected.g, expected.b, value);
        ExpectBits(SetSaturation(c, value), expected, nanInputs);
        EXPECT_TRUE(SameFloat(GetLuminosity(c), model::GetLuminosity(c.r, c.g, c.b), nanInputs));
        EXPECT_TRUE(SameFloat(GetSaturation(c), model::GetSaturation(c.r, c.g, c.b), nanInputs));
    }
}

// ---- MinRef and MaxRef ------------------------------------------------------------------------

// They hand back the address of a when a is strictly smaller (larger), and of b otherwise: for
// equal values, and whenever a NaN makes the comparison false.
TEST_F(FloatHelperTest, MinRefAndMaxRefReturnOneOfTheTwoAddresses) {
    const auto minRef = Entry<PixcompFloatRefSelectFn>(PIXCOMP_ID_PixelBlends_MinRef);
    const auto maxRef = Entry<PixcompFloatRefSelectFn>(PIXCOMP_ID_PixelBlends_MaxRef);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Pair {
        float a, b;
        bool minIsA, maxIsA;
    };
    const Pair pairs[] = {
        {0.25f, 0.75f, true, false}, {0.75f, 0.25f, false, true},  {0.5f, 0.5f, false, false},
        {0.0f, -0.0f, false, false}, {nan, 0.5f, false, false},    {0.5f, nan, false, false},
        {nan, nan, false, false},    {-1e30f, 1e30f, true, false},
    };
    for (Pair pair : pairs) {
        float a = pair.a;
        float b = pair.b;
        EXPECT_EQ(minRef(&a, &b), pair.minIsA ? &a : &b)
            << "MinRef(" << pair.a << ", " << pair.b << ")";
        EXPECT_EQ(maxRef(&a, &b), pair.maxIsA ? &a : &b)
            << "MaxRef(" << pair.a << ", " << pair.b << ")";
        EXPECT_EQ(Bits(a), Bits(pair.a));
        EXPECT_EQ(Bits(b), Bits(pair.b));
    }
}

}  // namespace
}  // namespace pixcomp::test

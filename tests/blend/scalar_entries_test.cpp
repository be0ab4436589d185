// The scalar entries of PixelBlends.cpp, compiled here with the library's flags, against the lane
// kernels that the merge's fast path runs: the same bytes and the same float bits at one lane and
// at eight. The entries are written out step by step, the kernels as selects over lanes, so the
// two are independent spellings of the same rules.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "Editor/Tasks/PixelBlends.h"
#include "blend/BlendRules.h"
#include "blend/LaneTesting.h"

namespace pixcomp {
namespace {

using lanes::Avx2;
using lanes::F8;
using lanes::I8;
using lanes::Scalar;

// ---- Byte and channel helpers: every byte pair ------------------------------------------------

struct ByteHelper {
    // Also becomes the test's name suffix, so it must be unique in the table and made of
    // characters GoogleTest accepts in a name.
    const char* name;
    uint8_t (*entry)(uint8_t, uint8_t);
    // The lane forms return 32 bits where the entry returns a byte, and the test compares at 32
    // bits. A lane result of 256 therefore does not pass for an entry result of 0.
    int32_t (*oneLane)(int32_t, int32_t);
    I8 (*eightLanes)(I8, I8);
    int firstB;  // DivideUnsignedByte's lane form needs a divisor of at least 1
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter; without it the
// struct would be shown as raw bytes.
void PrintTo(const ByteHelper& helper, std::ostream* out) { *out << helper.name; }

// Each row must name the same rule three times: the entry, the template at int32_t and the
// template at I8. A new row is picked up by the instantiation below without further changes.
const ByteHelper kByteHelpers[] = {
    {"MultiplyUnsignedByte", PixelBlends::MultiplyUnsignedByte,
     blend::MultiplyUnsignedByte<int32_t>, blend::MultiplyUnsignedByte<I8>, 0},
    {"ScreenUnsignedByte", PixelBlends::ScreenUnsignedByte, blend::ScreenUnsignedByte<int32_t>,
     blend::ScreenUnsignedByte<I8>, 0},
    {"DivideUnsignedByte", PixelBlends::DivideUnsignedByte, blend::DivideUnsignedByte<int32_t>,
     blend::DivideUnsignedByte<I8>, 1},
    {"ExclusionChannel", PixelBlends::ExclusionChannel, blend::ExclusionChannel<int32_t>,
     blend::ExclusionChannel<I8>, 0},
    {"DodgeChannel", PixelBlends::DodgeChannel, blend::DodgeChannel<int32_t>,
     blend::DodgeChannel<I8>, 0},
    {"BurnChannel", PixelBlends::BurnChannel, blend::BurnChannel<int32_t>, blend::BurnChannel<I8>,
     0},
    {"SoftLightChannel", PixelBlends::SoftLightChannel, blend::SoftLightChannel<int32_t>,
     blend::SoftLightChannel<I8>, 0},
    {"HardLightChannel", PixelBlends::HardLightChannel, blend::HardLightChannel<int32_t>,
     blend::HardLightChannel<I8>, 0},
    {"DifferenceChannel", PixelBlends::DifferenceChannel, blend::DifferenceChannel<int32_t>,
     blend::DifferenceChannel<I8>, 0},
    {"DivideChannel", PixelBlends::DivideChannel, blend::DivideChannel<int32_t>,
     blend::DivideChannel<I8>, 0},
};

class ByteHelperDifferentialTest : public ::testing::TestWithParam<ByteHelper> {};

TEST_P(ByteHelperDifferentialTest, EntryEqualsTheLaneHelperOnEveryBytePair) {
    const ByteHelper& helper = GetParam();
    int mismatches = 0;
    for (int a = 0; a < 256; ++a) {
        // Steps of eight fill one register with consecutive values of b, so each a takes 32 wide
        // calls and the test covers 256 * 256 = 65,536 pairs.
        for (int b0 = 0; b0 < 256; b0 += 8) {
            // The setr form puts its first argument in lane 0, so lane i holds b0 + i. The loop
            // below relies on that to recover b from the lane number.
            const Words wide = Store(helper.eightLanes(
                I8(a),
                I8(_mm256_setr_epi32(b0, b0 + 1, b0 + 2, b0 + 3, b0 + 4, b0 + 5, b0 + 6, b0 + 7))));
            for (int lane = 0; lane < 8; ++lane) {
                const int b = b0 + lane;
                // The wide call has already run on all eight lanes, so a pair below firstB is
                // dropped only here. For DivideUnsignedByte at b0 = 0, lane 0 is ignored, lanes 1
                // to 7 are still compared, and neither the entry nor the one-lane form is called
                // with a divisor of 0.
                if (b < helper.firstB) continue;
                const uint32_t entry =
                    helper.entry(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
                const auto narrow = static_cast<uint32_t>(helper.oneLane(a, b));
                // The entry is the common reference: if it equals both lane forms, they equal each
                // other too. The increment sits behind the comparison, so it counts mismatches
                // only, and it goes on counting after the fifth report.
                if ((entry != narrow || entry != wide[lane]) && ++mismatches <= 5) {
                    ADD_FAILURE() << helper.name << "(" << a << ", " << b << "): entry " << entry
                                  << ", one lane " << narrow << ", eight lanes " << wide[lane];
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Helpers, ByteHelperDifferentialTest, ::testing::ValuesIn(kByteHelpers),
                         [](const ::testing::TestParamInfo<ByteHelper>& info) {
                             return std::string(info.param.name);
                         });

// ---- Blend modes: a few million pixel pairs ---------------------------------------------------

using ModeEntry = void (*)(Color32&, Color32&, Color32&);

// By BlendModes value.
const ModeEntry kModeEntries[BlendModes_Count] = {
    PixelBlends::Normal,     PixelBlends::Multiply,   PixelBlends::Screen,
    PixelBlends::Overlay,    PixelBlends::Darken,     PixelBlends::Lighten,
    PixelBlends::ColorDodge, PixelBlends::ColorBurn,  PixelBlends::HardLight,
    PixelBlends::SoftLight,  PixelBlends::Difference, PixelBlends::Exclusion,
    PixelBlends::Hue,        PixelBlends::Saturation, PixelBlends::ColorBlend,
    PixelBlends::Luminosity, PixelBlends::Addition,   PixelBlends::Subtract,
    PixelBlends::Divide,
};

// WordSource's pixels with one in four made opaque, where the composite passes the blend colour
// through unchanged and so shows every byte of the rule.
uint32_t Weighted(WordSource& source, uint32_t word) {
    // The byte is drawn even when the word is 0, so the sequence of draws does not depend on the
    // pixel. A zero word stays zero: setting its alpha would turn the clear pixel into opaque
    // black and thin out the clear cases.
    return source.Byte() % 4 == 0 && word != 0 ? word | 0xff000000u : word;
}

// The parameter is a BlendModes value, used both as the index into kModeEntries and as the
// argument of KernelFor, so the table's order must follow the enum.
class ModeDifferentialTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(ModeDifferentialTest, EntryEqualsTheKernelAtOneAndAtEightLanes) {
    const int32_t mode = GetParam();
    const ModeEntry entry = kModeEntries[mode];
    const blend::BlendKernel<Scalar> narrow = blend::KernelFor<Scalar>(mode);
    const blend::BlendKernel<Avx2> wide = blend::KernelFor<Avx2>(mode);
    WordSource source(0x5ca1a000u + static_cast<uint64_t>(mode));
    // With a kRandomScale of 1 this is 25,000 batches of eight pairs; a larger scale divides the
    // number of batches, never the width of one.
    const int batches = 200'000 / 8 / kRandomScale;
    int mismatches = 0;
    for (int n = 0; n < batches; ++n) {
        Words prev, in;
        for (int lane = 0; lane < 8; ++lane) {
            prev[lane] = Weighted(source, source.CanvasPixel());
            in[lane] = Weighted(source, source.Pixel());
        }
        // All eight lanes are blended in one call with differing pixels side by side, so a kernel
        // that let one lane's case decide another's would show up against the entry below.
        const Words wideResult = Store(wide(Load(prev), Load(in)));
        for (int lane = 0; lane < 8; ++lane) {
            // The entry takes its pixels by non-const reference, so it works on copies. The words
            // in prev and in stay as drawn for the one-lane kernel and the failure message.
            Color32 prevOutColor = std::bit_cast<Color32>(prev[lane]);
            Color32 inColor = std::bit_cast<Color32>(in[lane]);
            // Every byte starts as the complement of the layer pixel's byte. Where the right
            // result is the layer pixel itself, a byte the entry failed to write cannot match by
            // luck: an opaque pixel's alpha of 0xff starts as 0x00.
            Color32 outColor = std::bit_cast<Color32>(~in[lane]);
            entry(prevOutColor, inColor, outColor);
            const uint32_t actual = std::bit_cast<uint32_t>(outColor);
            const auto expected = static_cast<uint32_t>(
                narrow(static_cast<int32_t>(prev[lane]), static_cast<int32_t>(in[lane])));
            if ((actual != expected || actual != wideResult[lane]) && ++mismatches <= 5) {
                ADD_FAILURE() << std::hex << "prev " << prev[lane] << " in " << in[lane]
                              << ": entry " << actual << ", one lane " << expected
                              << ", eight lanes " << wideResult[lane];
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Every BlendModes value, Normal included: 200,000 pairs each, 3.8 million in all.
INSTANTIATE_TEST_SUITE_P(Modes, ModeDifferentialTest,
                         ::testing::Range<int32_t>(0, BlendModes_Count),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return "Mode" + std::to_string(info.param);
                         });

// ---- Float helpers ----------------------------------------------------------------------------

bool SameFloat(float entry, float lane, bool nanInputs) {
    // Bits are compared because == would accept 0.0f for -0.0f and reject two identical NaNs. NaNs
    // with different bits pass only if an input was already NaN; a NaN that arises from other
    // inputs, such as infinity minus infinity, must agree in sign and payload as well.
    return std::bit_cast<uint32_t>(entry) == std::bit_cast<uint32_t>(lane) ||
           (nanInputs && std::isnan(entry) && std::isnan(lane));
}

// Channels from random values, the edges (NaN, infinities, signed zeros, 0 and 1, the smallest
// subnormal), and copies or one-ulp neighbours of another channel, so that ties and near-greys,
// where the choice of channel and the unguarded divisions decide, come often.
class FloatSource {
  public:
    explicit FloatSource(uint64_t seed) : random_(seed) {}

    float Channel() {
        static constexpr float kEdges[] = {std::numeric_limits<float>::quiet_NaN(),
                                           std::numeric_limits<float>::infinity(),
                                           -std::numeric_limits<float>::infinity(),
                                           0.0f,
                                           -0.0f,
                                           1.0f,
                                           std::numeric_limits<float>::denorm_min(),
                                           0.5f};
        // One draw serves twice: its remainder by 5 picks an edge one time in five, and bits 8 to
        // 10 then choose which. The modulus 8 must match the length of kEdges.
        const uint64_t pick = random_();
        if (pick % 5 == 0) return kEdges[(pick >> 8) % 8];
        // The range reaches half a unit past 0 and 1 on either side, so colours that lie outside
        // the unit range come up regularly.
        return std::uniform_real_distribution<float>(-0.5f, 1.5f)(random_);
    }

    // One bit pattern up or down, wrapping: -0 steps to 0x7fffffff, a NaN, or to -denorm_min.
    float Near(float value) {
        // The remainder 0, 1 or 2 less one gives a step of -1, 0 or +1 in wrapping unsigned
        // arithmetic. From 1.0f, 0x3f800000, the result is 0x3f7fffff, the same value or
        // 0x3f800001, so a third of the calls return an exact copy.
        return std::bit_cast<float>(std::bit_cast<uint32_t>(value) +
                                    static_cast<uint32_t>(random_() % 3) - 1u);
    }

    // Takes each neighbour from the same lane of the other channel, because a lane is one colour
    // and a tie across lanes would test nothing.
    Floats Colour(const Floats& other) {
        Floats channel;
        for (int lane = 0; lane < 8; ++lane) {
            channel[lane] = random_() % 3 == 0 ? Near(other[lane]) : Channel();
        }
        return channel;
    }

  private:
    std::mt19937_64 random_;
};

// Eight unrelated cases, one to a lane. The value member is the fourth argument of SetLuminosity
// and SetSaturation; the other helpers do not receive it.
struct FloatCase {
    Floats r, g, b, value;
    bool NaNInputs(int lane) const {
        return std::isnan(r[lane]) || std::isnan(g[lane]) || std::isnan(b[lane]) ||
               std::isnan(value[lane]);
    }
};

// Runs the check on 100,000 batches of eight cases when kRandomScale is 1. The check gets a const
// case, so helpers that update in place have to copy the channels first.
template <class Check>
void ForRandomFloatCases(uint64_t seed, Check check) {
    FloatSource source(seed);
    for (int n = 0; n < 100'000 / kRandomScale; ++n) {
        FloatCase c;
        for (int lane = 0; lane < 8; ++lane) c.r[lane] = source.Channel();
        // Green is derived from red and blue from green, so this order matters. The chain lets all
        // three channels of a lane be equal or a few bit patterns apart, not just two of them.
        c.g = source.Colour(c.r);
        c.b = source.Colour(c.g);
        for (int lane = 0; lane < 8; ++lane) c.value[lane] = source.Channel();
        check(c);
    }
}

// The helpers that update a colour in place, and the two that measure one, at eight lanes and one
// against the entry.
TEST(FloatHelperDifferentialTest, EntriesEqualTheLaneHelpersBitForBit) {
    int mismatches = 0;
    // Shared by all five helpers, as is the count, so the limit of five reports holds for the
    // whole test. The message prints the inputs from the case, not the channels after an update.
    const auto expectSame = [&](const char* name, const FloatCase& c, int lane, float entry,
                                float narrow, float wide) {
        const bool nanInputs = c.NaNInputs(lane);
        if ((!SameFloat(entry, narrow, nanInputs) || !SameFloat(entry, wide, nanInputs)) &&
            ++mismatches <= 5) {
            ADD_FAILURE() << name << "(" << c.r[lane] << ", " << c.g[lane] << ", " << c.b[lane]
                          << ", " << c.value[lane] << "): entry " << entry << ", one lane "
                          << narrow << ", eight lanes " << wide;
        }
    };
    // Runs one in-place helper three ways from the same inputs. The lane form comes as a lambda
    // with an explicit template parameter L, which cannot be deduced from the arguments; hence the
    // spelled-out operator() calls with Avx2 and Scalar.
    const auto update = [&](const char* name, const FloatCase& c,
                            void (*entry)(float&, float&, float&, float), auto lanes) {
        F8 wr = Load(c.r), wg = Load(c.g), wb = Load(c.b);
        lanes.template operator()<Avx2>(wr, wg, wb, Load(c.value));
        const Floats wideR = Store(wr), wideG = Store(wg), wideB = Store(wb);
        for (int lane = 0; lane < 8; ++lane) {
            float er = c.r[lane], eg = c.g[lane], eb = c.b[lane];
            // Copied before the entry runs, since the entry overwrites er, eg and eb; taken
            // afterwards, the one-lane form would start from an updated colour.
            float nr = er, ng = eg, nb = eb;
            entry(er, eg, eb, c.value[lane]);
            lanes.template operator()<Scalar>(nr, ng, nb, c.value[lane]);
            expectSame(name, c, lane, er, nr, wideR[lane]);
            expectSame(name, c, lane, eg, ng, wideG[lane]);
            expectSame(name, c, lane, eb, nb, wideB[lane]);
        }
    };
    ForRandomFloatCases(0xf1a7e000u, [&](const FloatCase& c) {
        // ClipColor has no fourth argument, so both lambdas accept one and drop it to fit the
        // signature update expects.
        update(
            "ClipColor", c,
            [](float& r, float& g, float& b, float) { PixelBlends::ClipColor(r, g, b); },
            []<class L>(auto& r, auto& g, auto& b, auto) { blend::ClipColor<L>(r, g, b); });
        update("SetLuminosity", c, PixelBlends::SetLuminosity,
               []<class L>(auto& r, auto& g, auto& b, auto l) {
                   blend::SetLuminosity<L>(r, g, b, l);
               });
        update("SetSaturation", c, PixelBlends::SetSaturation,
               []<class L>(auto& r, auto& g, auto& b, auto s) {
                   blend::SetSaturation<L>(r, g, b, s);
               });
        const Floats wideLuminosity =
            Store(blend::GetLuminosity<Avx2>(Load(c.r), Load(c.g), Load(c.b)));
        const Floats wideSaturation =
            Store(blend::GetSaturation<Avx2>(Load(c.r), Load(c.g), Load(c.b)));
        for (int lane = 0; lane < 8; ++lane) {
            expectSame("GetLuminosity", c, lane,
                       PixelBlends::GetLuminosity(c.r[lane], c.g[lane], c.b[lane]),
                       blend::GetLuminosity<Scalar>(c.r[lane], c.g[lane], c.b[lane]),
                       wideLuminosity[lane]);
            expectSame("GetSaturation", c, lane,
                       PixelBlends::GetSaturation(c.r[lane], c.g[lane], c.b[lane]),
                       blend::GetSaturation<Scalar>(c.r[lane], c.g[lane], c.b[lane]),
                       wideSaturation[lane]);
        }
    });
    EXPECT_EQ(mismatches, 0);
}

// MinRef, MaxRef and MidRef choose a variable, not a value: the entry's reference must be the
// variable the lane choice marks, at one lane and at eight.
TEST(FloatHelperDifferentialTest, ReferenceHelpersChooseTheVariablesTheLanesMark) {
    int mismatches = 0;
    // Compares addresses, so ties count: when r and g hold equal values, choosing the wrong one is
    // still a mismatch, though the values would not show it.
    const auto expectChoice = [&](const char* name, const FloatCase& c, int lane,
                                  const float* chosen, const float* narrow, const float* wide) {
        if ((chosen != narrow || chosen != wide) && ++mismatches <= 5) {
            ADD_FAILURE() << name << "(" << c.r[lane] << ", " << c.g[lane] << ", " << c.b[lane]
                          << "): the entry chose another variable than the lanes";
        }
    };
    const auto mask = [](lanes::M8 m, int lane) {
        // The cast only reinterprets the bits, and movemask gathers each lane's top bit into bit i
        // of an int. The shift binds tighter than the &, so a movemask of 4 gives true for lane 2
        // and false for the others.
        return (_mm256_movemask_ps(_mm256_castsi256_ps(m.v)) >> lane & 1) != 0;
    };
    ForRandomFloatCases(0x4ef5000u, [&](const FloatCase& c) {
        const auto wideMin = blend::MinRef<Avx2>(Load(c.r), Load(c.g));
        const auto wideMax = blend::MaxRef<Avx2>(Load(c.r), Load(c.g));
        const auto wideRanks = blend::RankChannels<Avx2>(Load(c.r), Load(c.g), Load(c.b));
        for (int lane = 0; lane < 8; ++lane) {
            // The three choices must point at the same variables to be comparable, so each lane
            // gets one set of locals. The entry's reference and the addresses picked from the lane
            // marks all refer to these.
            float r = c.r[lane], g = c.g[lane], b = c.b[lane];
            expectChoice("MinRef", c, lane, &PixelBlends::MinRef(r, g),
                         blend::MinRef<Scalar>(r, g).first ? &r : &g,
                         mask(wideMin.first, lane) ? &r : &g);
            expectChoice("MaxRef", c, lane, &PixelBlends::MaxRef(r, g),
                         blend::MaxRef<Scalar>(r, g).first ? &r : &g,
                         mask(wideMax.first, lane) ? &r : &g);
            const blend::ChannelRanks<Scalar> ranks = blend::RankChannels<Scalar>(r, g, b);
            // Blue is the fallback when neither red nor green is marked as the middle, so blue's
            // own mark is not read.
            expectChoice("MidRef", c, lane, &PixelBlends::MidRef(r, g, b),
                         ranks.middle.r   ? &r
                         : ranks.middle.g ? &g
                                          : &b,
                         mask(wideRanks.middle.r, lane)   ? &r
                         : mask(wideRanks.middle.g, lane) ? &g
                                                          : &b);
        }
    });
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace pixcomp

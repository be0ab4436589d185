// The lane kernels themselves, compiled here from the library's headers: every mode's blend at
// eight lanes against the same kernel at one lane, lane by lane, and the mode table against the
// model. The entries only ever run the one-lane kernels; the merge runs the eight-lane ones.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "blend/BlendModel.h"
#include "blend/BlendRules.h"
#include "blend/LaneTesting.h"

namespace pixcomp {
namespace {

using blend::Avx2;
using blend::F8;
using blend::I8;
using blend::Scalar;

// The kernel of every BlendModes value at eight lanes against the same kernel at one lane, lane
// by lane, on random pixel pairs: a few million over the eighteen rules, and as many again for
// Normal, the compositing step every rule ends in.
TEST(BlendLanes, EveryModeGivesTheSameBitsAtEightLanesAsAtOne) {
    test::PixelWords source(0x1a9e5000);
    for (int32_t mode = 0; mode < BlendModes_Count; ++mode) {
        const int batches =
            (mode == BlendModes_Normal ? 1'600'000 : 3'000'000 / 18) / 8 / kRandomScale;
        const blend::BlendKernel<Scalar> narrow = blend::KernelFor<Scalar>(mode);
        const blend::BlendKernel<Avx2> wide = blend::KernelFor<Avx2>(mode);
        int mismatches = 0;
        for (int n = 0; n < batches; ++n) {
            const auto [prev, in] = RandomGroup(source);
            const Words wideResult = Store(wide(Load(prev), Load(in)));
            for (int lane = 0; lane < 8; ++lane) {
                const auto narrowResult = static_cast<uint32_t>(
                    narrow(static_cast<int32_t>(prev[lane]), static_cast<int32_t>(in[lane])));
                if (wideResult[lane] != narrowResult && ++mismatches <= 5) {
                    ADD_FAILURE() << "BlendModes value " << mode << std::hex << ": prev "
                                  << prev[lane] << " in " << in[lane] << ": eight lanes "
                                  << wideResult[lane] << ", one lane " << narrowResult;
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << "BlendModes value " << mode;
    }
}

// The table by BlendModes value, out-of-range values included, against the model at both widths:
// this pins the order of the rule list to the values.
TEST(BlendLanes, KernelForEachModeValueMatchesTheModel) {
    test::PixelWords source(0x7ab1e000);
    const int32_t modes[] = {std::numeric_limits<int32_t>::min(),
                             -1,
                             0,
                             1,
                             2,
                             3,
                             4,
                             5,
                             6,
                             7,
                             8,
                             9,
                             10,
                             11,
                             12,
                             13,
                             14,
                             15,
                             16,
                             17,
                             18,
                             19,
                             1000,
                             std::numeric_limits<int32_t>::max()};
    for (const int32_t mode : modes) {
        const blend::BlendKernel<Scalar> narrow = blend::KernelFor<Scalar>(mode);
        const blend::BlendKernel<Avx2> wide = blend::KernelFor<Avx2>(mode);
        for (int n = 0; n < 4000 / kRandomScale; ++n) {
            const auto [prev, in] = RandomGroup(source);
            const Words wideResult = Store(wide(Load(prev), Load(in)));
            for (int lane = 0; lane < 8; ++lane) {
                const uint32_t expected = model::ModelBlend(mode, prev[lane], in[lane]);
                ASSERT_EQ(static_cast<uint32_t>(narrow(static_cast<int32_t>(prev[lane]),
                                                       static_cast<int32_t>(in[lane]))),
                          expected)
                    << "mode " << mode << std::hex << " prev " << prev[lane] << " in " << in[lane];
                ASSERT_EQ(wideResult[lane], expected) << "mode " << mode;
            }
        }
    }
}

// ---- Channel helpers: every byte pair ---------------------------------------------------------

template <class Helper>
void ExpectSameOnEveryBytePair(const char* name, Helper helper) {
    for (int a = 0; a < 256; ++a) {
        for (int b0 = 0; b0 < 256; b0 += 8) {
            const I8 wide = helper(I8(a), I8(_mm256_setr_epi32(b0, b0 + 1, b0 + 2, b0 + 3, b0 + 4,
                                                               b0 + 5, b0 + 6, b0 + 7)));
            const Words results = Store(wide);
            for (int lane = 0; lane < 8; ++lane) {
                ASSERT_EQ(results[lane], static_cast<uint32_t>(helper(a, b0 + lane)))
                    << name << "(" << a << ", " << b0 + lane << ")";
            }
        }
    }
}

TEST(BlendLanes, ChannelHelpersGiveTheSameBytesAtEightLanesAsAtOne) {
    ExpectSameOnEveryBytePair("ExclusionChannel",
                              [](auto a, auto b) { return blend::ExclusionChannel(a, b); });
    ExpectSameOnEveryBytePair("DodgeChannel",
                              [](auto a, auto b) { return blend::DodgeChannel(a, b); });
    ExpectSameOnEveryBytePair("BurnChannel",
                              [](auto a, auto b) { return blend::BurnChannel(a, b); });
    ExpectSameOnEveryBytePair("SoftLightChannel",
                              [](auto a, auto b) { return blend::SoftLightChannel(a, b); });
    ExpectSameOnEveryBytePair("HardLightChannel",
                              [](auto a, auto b) { return blend::HardLightChannel(a, b); });
    ExpectSameOnEveryBytePair("DifferenceChannel",
                              [](auto a, auto b) { return blend::DifferenceChannel(a, b); });
    ExpectSameOnEveryBytePair("DivideChannel",
                              [](auto a, auto b) { return blend::DivideChannel(a, b); });
}

// Unpacking takes each byte to its lane with a shuffle or a lone shift at eight lanes and with a
// shift and a mask at one: every byte value in each position, beside other bytes, gives the same
// channel at both widths.
TEST(BlendLanes, ByteAtTakesEveryByteOfEveryPositionAtBothWidths) {
    for (uint32_t value = 0; value < 256; ++value) {
        for (int shift = 0; shift < 32; shift += 8) {
            Words words;
            for (int lane = 0; lane < 8; ++lane) {
                const uint32_t others = 0x9d5a3c71u * uint32_t(lane + 1) + value;
                words[lane] = (others & ~(0xffu << shift)) | (((value + lane) & 0xffu) << shift);
            }
            const Words wide = Store(blend::ByteAt(Load(words), shift));
            for (int lane = 0; lane < 8; ++lane) {
                const auto narrow =
                    uint32_t(blend::ByteAt(static_cast<int32_t>(words[lane]), shift));
                ASSERT_EQ(narrow, (words[lane] >> shift) & 0xffu) << value << " at " << shift;
                ASSERT_EQ(wide[lane], narrow) << value << " at " << shift << " lane " << lane;
            }
        }
    }
}

// The compositing step's layer alpha / 255 is two multiplies and an add; it must be the rounded
// quotient for every byte, at both widths.
TEST(BlendLanes, ByteOver255IsTheRoundedQuotientForEveryByte) {
    for (int byte = 0; byte < 256; ++byte) {
        volatile float numerator = float(byte);
        const float quotient = numerator / 255.0f;
        EXPECT_EQ(std::bit_cast<uint32_t>(blend::ByteOver255(float(byte))),
                  std::bit_cast<uint32_t>(quotient))
            << byte;
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, blend::ByteOver255(blend::F8(float(byte))).v);
        EXPECT_EQ(std::bit_cast<uint32_t>(lanes[byte % 8]), std::bit_cast<uint32_t>(quotient))
            << byte;
    }
}

// The compositing step's scale divides by max(trunc(af), 1) taken in float: floats from 0 to 256
// (every 61st bit pattern, and the eight on each side of every integer), at both widths, give the
// same bits as converting the truncated integer back.
TEST(BlendLanes, TruncToFloatAndMaxMatchTheIntegerRoundTripBelow256) {
    std::vector<float> values;
    for (uint32_t bits = 0; bits < std::bit_cast<uint32_t>(256.0f); bits += 61) {
        values.push_back(std::bit_cast<float>(bits));
    }
    for (int integer = 1; integer <= 256; ++integer) {
        const uint32_t bits = std::bit_cast<uint32_t>(float(integer));
        for (uint32_t step = 1; step <= 8; ++step) {
            values.push_back(std::bit_cast<float>(bits - step));
            if (integer < 256) values.push_back(std::bit_cast<float>(bits + step - 1));
        }
    }
    for (size_t start = 0; start + 8 <= values.size(); start += 8) {
        Floats lanesIn;
        std::copy_n(values.begin() + start, 8, lanesIn.begin());
        const Floats wide = Store(blend::Max(blend::TruncToFloat(Load(lanesIn)), F8(1.0f)));
        for (int lane = 0; lane < 8; ++lane) {
            const float expected =
                blend::ToFloat(std::max(blend::TruncToInt(lanesIn[lane]), int32_t{1}));
            const float narrow = blend::Max(blend::TruncToFloat(lanesIn[lane]), 1.0f);
            ASSERT_EQ(std::bit_cast<uint32_t>(narrow), std::bit_cast<uint32_t>(expected))
                << lanesIn[lane];
            ASSERT_EQ(std::bit_cast<uint32_t>(wide[lane]), std::bit_cast<uint32_t>(expected))
                << lanesIn[lane];
        }
    }
}

// The compositing step's channels reach 509 before they are held to 255: each channel value from
// 0 to 600 in each position, with the other lanes and channels different, packs to its byte
// (min(value, 255)) at its place in the word at both widths.
TEST(BlendLanes, PackSaturatedHoldsEveryChannelTo255InItsByte) {
    for (int32_t value = 0; value <= 600; ++value) {
        for (int position = 0; position < 4; ++position) {
            std::array<blend::I8, 4> channels;
            std::array<std::array<int32_t, 8>, 4> narrow;
            for (int c = 0; c < 4; ++c) {
                for (int lane = 0; lane < 8; ++lane) {
                    narrow[c][lane] = c == position ? value + lane : 37 * c + lane;
                }
                channels[c] = Load(std::bit_cast<Words>(narrow[c]));
            }
            const Words wide =
                Store(blend::PackSaturated(channels[0], channels[1], channels[2], channels[3]));
            for (int lane = 0; lane < 8; ++lane) {
                uint32_t expected = 0;
                for (int c = 0; c < 4; ++c) {
                    expected |= uint32_t(std::min(narrow[c][lane], 255)) << (8 * c);
                }
                ASSERT_EQ(wide[lane], expected) << value << " in channel " << position;
                ASSERT_EQ(uint32_t(blend::PackSaturated(narrow[0][lane], narrow[1][lane],
                                                        narrow[2][lane], narrow[3][lane])),
                          expected)
                    << value << " in channel " << position;
            }
        }
    }
}

// ---- Float helpers ----------------------------------------------------------------------------

using test::Bits;
using test::SameFloat;

// The float helpers that update a colour, at eight lanes against one lane, bit for bit, over
// random colours with greys, near-greys, NaN and infinities.
TEST(BlendLanes, FloatHelpersGiveTheSameBitsAtEightLanesAsAtOne) {
    std::mt19937_64 random(0xf10a7000);
    const auto channel = [&]() -> float {
        switch (random() % 16) {
            case 0:
                return std::numeric_limits<float>::quiet_NaN();
            case 1:
                return -std::numeric_limits<float>::infinity();
            case 2:
                return 0.0f;
            default:
                return std::uniform_real_distribution<float>(-0.5f, 1.5f)(random);
        }
    };
    const auto near = [&](float value) {
        return std::bit_cast<float>(std::bit_cast<int32_t>(value) +
                                    static_cast<int32_t>(random() % 5) - 2);
    };
    for (int n = 0; n < 100'000 / kRandomScale; ++n) {
        Floats r, g, b, value;
        for (int lane = 0; lane < 8; ++lane) {
            r[lane] = channel();
            g[lane] = random() % 3 == 0 ? near(r[lane]) : channel();
            b[lane] = random() % 3 == 0 ? near(g[lane]) : channel();
            value[lane] = channel();
        }
        const auto check = [&](const char* name, auto update) {
            F8 wr = Load(r), wg = Load(g), wb = Load(b);
            update.template operator()<Avx2>(wr, wg, wb, Load(value));
            const Floats outR = Store(wr), outG = Store(wg), outB = Store(wb);
            for (int lane = 0; lane < 8; ++lane) {
                float nr = r[lane], ng = g[lane], nb = b[lane];
                const bool nanInputs =
                    std::isnan(nr) || std::isnan(ng) || std::isnan(nb) || std::isnan(value[lane]);
                update.template operator()<Scalar>(nr, ng, nb, value[lane]);
                ASSERT_TRUE(SameFloat(outR[lane], nr, nanInputs) &&
                            SameFloat(outG[lane], ng, nanInputs) &&
                            SameFloat(outB[lane], nb, nanInputs))
                    << name << "(" << r[lane] << ", " << g[lane] << ", " << b[lane] << ", "
                    << value[lane] << ")";
            }
        };
        check("ClipColor",
              []<class L>(auto& cr, auto& cg, auto& cb, auto) { blend::ClipColor<L>(cr, cg, cb); });
        check("SetLuminosity", []<class L>(auto& cr, auto& cg, auto& cb, auto l) {
            blend::SetLuminosity<L>(cr, cg, cb, l);
        });
        check("SetSaturation", []<class L>(auto& cr, auto& cg, auto& cb, auto s) {
            blend::SetSaturation<L>(cr, cg, cb, s);
        });
    }
}

// ---- Float to byte ----------------------------------------------------------------------------

// Hidden from the optimizer, so the conversions run under the rounding mode set at run time.
Floats Opaque(const Floats& floats) {
    volatile float copy[8];
    for (int lane = 0; lane < 8; ++lane) copy[lane] = floats[lane];
    Floats result;
    for (int lane = 0; lane < 8; ++lane) result[lane] = copy[lane];
    return result;
}

// Ties go to even in every MXCSR rounding mode; NaN, infinities and values beyond 32 bits give 0,
// and otherwise the low byte of the integer is kept.
TEST(BlendLanes, FloatToByteRoundsTiesToEvenInEveryRoundingMode) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each value times 255 is exact or lies beyond 32 bits in every rounding mode, so only the
    // conversion itself could depend on the mode.
    const Floats values[] = {
        {0.5f, 1.5f, 2.5f, -0.5f, 0.0f, 1.0f, 0.25f, -1.0f},
        {nan, inf, -inf, 1e10f, -1e10f, 8421504.0f, 8421506.0f, -8421504.0f},
    };
    // 127.5 -> 128, 382.5 -> 382, 637.5 -> 638, -127.5 -> -128 (low byte 0x80), -255 (low byte 1);
    // 2^31 - 128 and its negative keep their low byte 0x80; 2^31 and beyond give 0.
    const Words expected[] = {
        {128, 382 & 255, 638 & 255, 0x80, 0, 255, 64, 1},
        {0, 0, 0, 0, 0, 0x80, 0, 0x80},
    };
    const unsigned savedMode = _MM_GET_ROUNDING_MODE();
    for (const unsigned mode :
         {_MM_ROUND_NEAREST, _MM_ROUND_DOWN, _MM_ROUND_UP, _MM_ROUND_TOWARD_ZERO}) {
        _MM_SET_ROUNDING_MODE(mode);
        for (int row = 0; row < 2; ++row) {
            const Words wide = Store(blend::ToByte<Avx2>(Load(Opaque(values[row]))));
            for (int lane = 0; lane < 8; ++lane) {
                const float v = Opaque(values[row])[lane];
                EXPECT_EQ(static_cast<uint32_t>(blend::ToByte<Scalar>(v)), expected[row][lane])
                    << v << " in rounding mode " << mode;
                EXPECT_EQ(wide[lane], expected[row][lane]) << v << " in rounding mode " << mode;
            }
        }
    }
    _MM_SET_ROUNDING_MODE(savedMode);
    for (int row = 0; row < 2; ++row) {
        for (int lane = 0; lane < 8; ++lane) {
            EXPECT_EQ(static_cast<uint32_t>(model::FloatToByte(values[row][lane])),
                      expected[row][lane]);
        }
    }
}

}  // namespace
}  // namespace pixcomp

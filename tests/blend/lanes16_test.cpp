// The blend kernels at sixteen lanes against the same kernel at one lane, lane by lane, where the
// processor runs AVX-512; and set-up's own reading of the processor against the C runtime's.
#include <gtest/gtest.h>

#include "blend/BlendRules.h"
#include "blend/LaneSupport.h"
#include "blend/LaneTesting.h"
#include "blend/Lanes16Kernels.h"
#include "support/SixteenLanes.h"

namespace pixcomp {
namespace {

using blend::Scalar;

TEST(BlendLanes16, SetUpFindsTheSixteenLaneFamilyWhereTheRuntimeDoes) {
    EXPECT_EQ(blend::SixteenLanesRun(), test::SixteenLanesRunHere());
}

// As the eight-lane suite: a few million random pairs over the rules, as many again for Normal.
TEST(BlendLanes16, EveryModeGivesTheSameBitsAtSixteenLanesAsAtOne) {
    if (!test::SixteenLanesRunHere()) GTEST_SKIP() << test::kNoSixteenLanes;
    test::PixelWords source(0x16a9e500);
    for (int32_t mode = -1; mode <= BlendModes_Count; ++mode) {
        const int batches =
            (mode == BlendModes_Normal ? 1'600'000 : 3'000'000 / 18) / 16 / kRandomScale;
        const blend::BlendKernel<Scalar> narrow = blend::KernelFor<Scalar>(mode);
        int mismatches = 0;
        for (int n = 0; n < batches; ++n) {
            test::Words16 prev, in;
            for (int lane = 0; lane < 16; ++lane) {
                prev[lane] = source.CanvasPixel();
                in[lane] = source.Pixel();
            }
            const test::Words16 wide = test::BlendSixteen(mode, prev, in);
            for (int lane = 0; lane < 16; ++lane) {
                const auto expected = static_cast<uint32_t>(
                    narrow(static_cast<int32_t>(prev[lane]), static_cast<int32_t>(in[lane])));
                if (wide[lane] != expected && ++mismatches <= 5) {
                    ADD_FAILURE() << "BlendModes value " << mode << std::hex << ": prev "
                                  << prev[lane] << " in " << in[lane] << ": sixteen lanes "
                                  << wide[lane] << ", one lane " << expected;
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << "BlendModes value " << mode;
    }
}

}  // namespace
}  // namespace pixcomp

// Worked examples of the eighteen modes beside Normal, through their entries, and through the
// model that the random runs trust.
#include <gtest/gtest.h>

#include "blend/BlendModel.h"
#include "blend/BlendTesting.h"

namespace pixcomp::test {
namespace {

struct BlendCase {
    const char* mode;
    Color32 prevOutColor;
    Color32 inColor;
    Color32 expected;
};

void PrintTo(const BlendCase& c, std::ostream* out) {
    *out << c.mode << " " << c.prevOutColor << " under " << c.inColor;
}

class BlendExampleTest : public HostTest, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(BlendExampleTest, GivesTheKnownPixel) {
    const BlendCase& c = GetParam();
    const BlendMode& mode = ModeNamed(c.mode);
    EXPECT_EQ(BlendThrough(BlendEntry(mode), c.prevOutColor, c.inColor), c.expected);
    EXPECT_EQ(FromWord(model::ModelBlend(mode.value, Word(c.prevOutColor), Word(c.inColor))),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    SeparableOpaque, BlendExampleTest,
    ::testing::Values(
        BlendCase{"Darken", {200, 100, 50, 255}, {100, 150, 20, 255}, {100, 100, 20, 255}},
        BlendCase{"Lighten", {200, 100, 50, 255}, {100, 150, 20, 255}, {200, 150, 50, 255}},
        BlendCase{"Multiply", {200, 100, 50, 255}, {100, 200, 255, 255}, {78, 78, 50, 255}},
        BlendCase{"Screen", {200, 0, 255, 255}, {100, 77, 9, 255}, {222, 77, 255, 255}},
        BlendCase{"Addition", {200, 100, 50, 255}, {100, 100, 100, 255}, {255, 200, 150, 255}},
        BlendCase{"Subtract", {200, 100, 50, 255}, {100, 100, 100, 255}, {100, 0, 0, 255}},
        BlendCase{"Difference", {200, 0, 255, 255}, {100, 77, 9, 255}, {100, 77, 246, 255}},
        BlendCase{"Exclusion", {255, 128, 100, 255}, {255, 128, 200, 255}, {0, 128, 144, 255}},
        BlendCase{"Divide", {0, 100, 200, 255}, {0, 200, 100, 255}, {0, 127, 255, 255}},
        BlendCase{"ColorDodge", {0, 100, 10, 255}, {255, 200, 100, 255}, {0, 255, 16, 255}},
        BlendCase{"ColorBurn", {255, 100, 200, 255}, {0, 200, 100, 255}, {255, 58, 115, 255}},
        BlendCase{"HardLight", {100, 200, 30, 255}, {200, 100, 30, 255}, {188, 157, 7, 255}},
        BlendCase{"Overlay", {100, 200, 30, 255}, {200, 100, 30, 255}, {157, 188, 7, 255}},
        BlendCase{"SoftLight", {128, 200, 50, 255}, {200, 100, 200, 255}, {158, 191, 86, 255}}));

INSTANTIATE_TEST_SUITE_P(
    SeparableAlpha, BlendExampleTest,
    ::testing::Values(
        // A clear canvas pixel takes the layer pixel unchanged, even a transparent one.
        BlendCase{"Addition", {0, 0, 0, 0}, {100, 100, 100, 0}, {100, 100, 100, 0}},
        // Alpha 0 with some colour is not clear, and the colour takes part.
        BlendCase{"Lighten", {250, 0, 0, 0}, {10, 10, 10, 255}, {250, 10, 10, 255}},
        BlendCase{"Multiply", {5, 0, 0, 0}, {100, 100, 100, 128}, {2, 0, 0, 128}},
        // A transparent layer pixel leaves an opaque canvas pixel as it was.
        BlendCase{"Darken", {200, 100, 50, 255}, {0, 0, 0, 0}, {200, 100, 50, 255}},
        // Partial alphas: the blend colour is composited over the canvas pixel.
        BlendCase{"Multiply", {200, 100, 50, 200}, {100, 200, 255, 100}, {145, 90, 50, 221}}));

INSTANTIATE_TEST_SUITE_P(
    NonSeparable, BlendExampleTest,
    ::testing::Values(
        BlendCase{"Hue", {0, 0, 0, 0}, {12, 34, 56, 78}, {12, 34, 56, 78}},
        BlendCase{"ColorBlend", {10, 20, 30, 255}, {200, 100, 50, 128}, {23, 15, 14, 255}},
        BlendCase{"Hue", {10, 200, 30, 128}, {200, 100, 60, 200}, {199, 103, 34, 227}},
        BlendCase{"Saturation", {10, 200, 30, 128}, {200, 100, 60, 200}, {36, 182, 52, 227}},
        // A grey layer has no hue: the canvas's luminosity as a grey.
        BlendCase{"Hue", {200, 50, 50, 255}, {128, 128, 128, 255}, {95, 95, 95, 255}},
        BlendCase{"Hue", {200, 50, 50, 255}, {255, 255, 255, 255}, {95, 95, 95, 255}},
        BlendCase{"Saturation", {128, 128, 128, 255}, {200, 50, 50, 255}, {128, 128, 128, 255}},
        // Two equal smaller channels: the later one is the smallest, the other the middle.
        BlendCase{"Hue", {10, 200, 30, 255}, {200, 100, 100, 255}, {255, 68, 68, 255}},
        BlendCase{"Hue", {255, 0, 0, 255}, {0, 0, 255, 255}, {54, 54, 255, 255}},
        // ClipColor divides 0 by 0 on the way; the NaN becomes byte 0.
        BlendCase{"Luminosity", {29, 29, 29, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}}));

}  // namespace
}  // namespace pixcomp::test

// Every blend mode through its entry over millions of random pixel triples: byte-exact against
// the independent model, and the properties every mode but Normal shares.
#include <gtest/gtest.h>

#include <cstdint>

#include "blend/BlendModel.h"
#include "blend/BlendTesting.h"

namespace pixcomp::test {
namespace {

// Runs the blend entries on seeded random pixels in two parameterised suites. The first takes the
// whole of kBlendModes and compares complete pixels with model::ModelBlend. The second starts one
// element later and needs no model: it compares an entry with its own input, with Normal's entry
// or with another call of itself. Each test adds the mode's value to its own seed constant, so the
// modes start from different seeds.
std::string ModeName(const ::testing::TestParamInfo<BlendMode>& info) { return info.param.name; }

class BlendModelTest : public HostTest, public ::testing::WithParamInterface<BlendMode> {};

TEST_P(BlendModelTest, MatchesTheModelOnRandomPixels) {
    const BlendMode& mode = GetParam();
    const PixcompBlendFn blend = BlendEntry(mode);
    PixelSource source(0xb1e9d000u + static_cast<uint64_t>(mode.value));
    const int count = 2'000'000 / kRandomScale;
    int mismatches = 0;
    for (int n = 0; n < count; ++n) {
        const Color32 prev = source.CanvasPixel();
        const Color32 in = source.Pixel();
        const Color32 actual = BlendThrough(blend, prev, in);
        const Color32 expected = FromWord(model::ModelBlend(mode.value, Word(prev), Word(in)));
        // The count rises on every mismatch but only the first five are described, so a mode that
        // is wrong everywhere does not flood the log.
        if (!(actual == expected) && ++mismatches <= 5) {
            ADD_FAILURE() << mode.name << " " << prev << " under " << in << " gave " << actual
                          << ", the model " << expected;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(AllModes, BlendModelTest, ::testing::ValuesIn(kBlendModes), ModeName);

// ---- Properties of the blend frame ------------------------------------------------------------

class BlendFrameTest : public HostTest, public ::testing::WithParamInterface<BlendMode> {
  protected:
    static constexpr int kTriples = 200'000 / kRandomScale;
};

TEST_P(BlendFrameTest, ClearCanvasPixelTakesTheLayerPixelUnchanged) {
    const PixcompBlendFn blend = BlendEntry(GetParam());
    PixelSource source(0xc1ea0000u + static_cast<uint64_t>(GetParam().value));
    // HasFailure ends the loop after the first failing triple, since these expectations have no
    // report limit of their own.
    for (int n = 0; n < kTriples && !HasFailure(); ++n) {
        const Color32 in = source.Pixel();
        EXPECT_EQ(BlendThrough(blend, {0, 0, 0, 0}, in), in);
    }
}

TEST_P(BlendFrameTest, AlphaIsTheAlphaOfNormal) {
    const PixcompBlendFn blend = BlendEntry(GetParam());
    const PixcompBlendFn normal = Entry<PixcompBlendFn>(PIXCOMP_ID_PixelBlends_Normal);
    PixelSource source(0xa1fa0000u + static_cast<uint64_t>(GetParam().value));
    for (int n = 0; n < kTriples && !HasFailure(); ++n) {
        const Color32 prev = source.Pixel();
        const Color32 in = source.Pixel();
        // Only the all-zero word is left out, being the case of the test above; a pixel with
        // colour but zero alpha is still compared.
        if (Word(prev) == 0) continue;
        EXPECT_EQ(BlendThrough(blend, prev, in).a, BlendThrough(normal, prev, in).a)
            << prev << " under " << in;
    }
}

TEST_P(BlendFrameTest, PrefilledOutColorNeverLeaks) {
    const PixcompBlendFn blend = BlendEntry(GetParam());
    PixelSource source(0x1ea40000u + static_cast<uint64_t>(GetParam().value));
    for (int n = 0; n < kTriples && !HasFailure(); ++n) {
        const Color32 prev = source.CanvasPixel();
        const Color32 in = source.Pixel();
        // Both calls below get the same two pixels, so a difference can only come from what
        // outColor held beforehand.
        const Color32 garbage = FromWord(source.Next());
        EXPECT_EQ(BlendThrough(blend, prev, in, garbage), BlendThrough(blend, prev, in))
            << prev << " under " << in << " into " << garbage;
    }
}

// outColor is cleared before anything is read: as the canvas pixel it then reads clear, so the
// result is the layer pixel; as the layer pixel it reads (0, 0, 0, 0), a transparent layer pixel.
TEST_P(BlendFrameTest, OutColorSharedWithAnInputIsClearedFirst) {
    const PixcompBlendFn blend = BlendEntry(GetParam());
    PixelSource source(0xa11a0000u + static_cast<uint64_t>(GetParam().value));
    for (int n = 0; n < kTriples && !HasFailure(); ++n) {
        Color32 prev = source.CanvasPixel();
        Color32 in = source.Pixel();
        const Color32 prevBefore = prev;
        const Color32 inBefore = in;
        blend(&prev, &in, &prev);
        EXPECT_EQ(prev, inBefore) << prevBefore << " under " << inBefore << " into the canvas";
        // The first call overwrote prev, so it is put back before the second, whose expected value
        // also starts from prevBefore.
        prev = prevBefore;
        blend(&prev, &in, &in);
        EXPECT_EQ(in, BlendThrough(blend, prevBefore, {0, 0, 0, 0}))
            << prevBefore << " under " << inBefore << " into the layer";
        in = inBefore;
    }
}

// Skipping one element relies on Normal standing first in kBlendModes. Normal cannot join: over a
// clear pixel its rounding turns (255, 255, 255, 7) into (254, 254, 254, 7), where these modes
// must return the layer pixel unchanged.
INSTANTIATE_TEST_SUITE_P(EveryModeButNormal, BlendFrameTest,
                         ::testing::ValuesIn(kBlendModes + 1, std::end(kBlendModes)), ModeName);

}  // namespace
}  // namespace pixcomp::test

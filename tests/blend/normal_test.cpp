// The compositing step through its entry: the stated examples, its properties against the
// model's Normal, and the order in which it touches memory when a caller passes one pixel twice.
#include <algorithm>
#include <random>

#include "blend/BlendModel.h"
#include "support/PixcompTest.h"

namespace pixcomp::test {
namespace {

// Normal as defined, step by step in single precision, in its stated order of access, over pixels
// addressed by index into `memory`, so that a caller passing one pixel as two arguments is
// modelled faithfully. Only the aliasing cases need it; every other case uses the model's Normal.
void AliasedNormal(Color32* memory, int prev, int in, int out) {
    const int inA = memory[in].a;
    const int prevA = memory[prev].a;
    const float ia = float(inA) / 255.0f;
    const float k = 1.0f - ia;
    const float af = (k * float(prevA)) + float(inA);
    const int outA = int(af);
    memory[out] = Color32{0, 0, 0, uint8_t(outA)};
    const float s = outA != 0 ? 255.0f / float(outA) : 1.0f;
    const float w = (k * float(memory[prev].a)) / 255.0f;
    for (uint8_t Color32::*channel : {&Color32::r, &Color32::g, &Color32::b}) {
        const float v =
            ((ia * float(memory[in].*channel)) + (w * float(memory[prev].*channel))) * s;
        memory[out].*channel = uint8_t(std::min(int(v), 255));  // saturates: see the white case
    }
}

// Normal on three distinct pixels: BlendModes value 0 in the model.
Color32 ModelNormal(Color32 prev, Color32 in) {
    return FromWord(model::ModelBlend(0, Word(prev), Word(in)));
}

class NormalTest : public HostTest {
  protected:
    PixcompBlendFn normal = Entry<PixcompBlendFn>(PIXCOMP_ID_PixelBlends_Normal);

    Color32 Call(Color32 prev, Color32 in, Color32 out = {0xAB, 0xCD, 0xEF, 0x12}) {
        normal(&prev, &in, &out);
        return out;
    }
};

TEST_F(NormalTest, StatedExamples) {
    const struct {
        Color32 prev, in, expected;
    } cases[] = {
        {{10, 20, 30, 255}, {200, 100, 50, 128}, {105, 60, 40, 255}},
        {{10, 20, 30, 128}, {200, 100, 50, 128}, {137, 73, 43, 191}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        // Over a clear pixel a colour channel may lose one through the rounding.
        {{0, 0, 0, 0}, {255, 255, 255, 7}, {254, 254, 254, 7}},
        // A fully transparent layer pixel keeps the canvas alpha; the colour may drop by one.
        {{1, 1, 1, 7}, {90, 80, 70, 0}, {0, 0, 0, 7}},
        // White over white at alpha 1: the truncated alpha makes the colour term 509, which
        // saturates instead of wrapping to 253.
        {{255, 255, 255, 1}, {255, 255, 255, 1}, {255, 255, 255, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call(c.prev, c.in), c.expected) << "prev " << c.prev << " in " << c.in;
    }
}

TEST_F(NormalTest, AlphaFollowsTheFloatSteps) {
    // 75 + 187 * 180 / 255 is exactly 207, but the single-precision steps give 206.
    EXPECT_EQ(Call({0, 0, 0, 187}, {0, 0, 0, 75}).a, 206);
}

TEST_F(NormalTest, OpaqueLayerPixelComesOutUnchanged) {
    std::mt19937 random(1);
    for (int i = 0; i < 200000; ++i) {
        const Color32 in = FromWord(random() | 0xFF000000u);
        const Color32 prev = FromWord(random());
        ASSERT_EQ(Call(prev, in), in) << "prev " << prev;
    }
}

TEST_F(NormalTest, MatchesTheDefiningArithmeticOnRandomPixels) {
    std::mt19937 random(2);
    for (int i = 0; i < 2000000; ++i) {
        const Color32 prev = FromWord(random());
        const Color32 in = FromWord(random());
        ASSERT_EQ(Call(prev, in), ModelNormal(prev, in)) << "prev " << prev << " in " << in;
    }
}

TEST_F(NormalTest, EveryAlphaPairAgainstTheDefinition) {
    for (int prevA = 0; prevA < 256; ++prevA) {
        for (int inA = 0; inA < 256; ++inA) {
            const Color32 prev{255, 0, 128, uint8_t(prevA)}, in{0, 255, 77, uint8_t(inA)};
            ASSERT_EQ(Call(prev, in), ModelNormal(prev, in)) << prevA << " " << inA;
        }
    }
}

// A caller may pass the same pixel twice; the outcome then follows the order of access: both
// alphas, outColor whole, prevOutColor's alpha again, then per channel inColor, prevOutColor, and
// the write.
TEST_F(NormalTest, AliasedArgumentsFollowTheOrderOfAccess) {
    const struct {
        const char* name;
        int prev, in, out;
    } aliasings[] = {
        {"out is prev", 0, 1, 0},
        {"out is in", 0, 1, 1},
        {"prev is in", 0, 0, 1},
        {"all three one pixel", 0, 0, 0},
    };
    std::mt19937 random(3);
    for (const auto& a : aliasings) {
        for (int i = 0; i < 20000; ++i) {
            Color32 actual[2] = {FromWord(random()), FromWord(random())};
            Color32 expected[2] = {actual[0], actual[1]};
            normal(&actual[a.prev], &actual[a.in], &actual[a.out]);
            AliasedNormal(expected, a.prev, a.in, a.out);
            ASSERT_EQ(actual[0], expected[0]) << a.name;
            ASSERT_EQ(actual[1], expected[1]) << a.name;
        }
    }
}

TEST_F(NormalTest, WritesAllOfOutColorAndLeavesTheInputsAlone) {
    std::mt19937 random(4);
    for (int i = 0; i < 10000; ++i) {
        const Color32 prev = FromWord(random()), in = FromWord(random());
        Color32 p = prev, n = in, out1 = FromWord(0xFFFFFFFF), out2 = FromWord(0);
        normal(&p, &n, &out1);
        normal(&p, &n, &out2);
        ASSERT_EQ(out1, out2);
        ASSERT_EQ(p, prev);
        ASSERT_EQ(n, in);
    }
}

}  // namespace
}  // namespace pixcomp::test

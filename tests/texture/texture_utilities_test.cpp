// FlipTextureY, AddOpacity and IsEmptyImage through their entries: the stated examples, the
// refusals of sizes that disagree with the pixel count, and the saturation of alpha.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/PixcompTest.h"
#include "support/ViewSupport.h"
#include "texture/TextureSupport.h"

namespace pixcomp::test {
namespace {

using host::Service;

// ---- FlipTextureY ------------------------------------------------------------------------------

class FlipTextureYTest : public HostTest {
  protected:
    // gtest builds a new fixture for each test, so the entry is looked up anew each time, after
    // the HostTest base has been constructed.
    PixcompFlipTextureYFn flipTextureY =
        Entry<PixcompFlipTextureYFn>(PIXCOMP_ID_TextureTasks_FlipTextureY);
};

// Each image holds the words 0 to 5. At 3 x 2 the rows are 0 1 2 and 3 4 5, so the flip gives 3 4
// 5 0 1 2: rows trade places while the order within a row stays. The 6 x 1 and 1 x 6 cases are the
// extremes, nothing moved and everything reversed.
TEST_F(FlipTextureYTest, ReversesTheOrderOfTheRows) {
    const struct {
        int2 size;
        std::vector<uint32_t> expected;
    } cases[] = {
        {{3, 2}, {3, 4, 5, 0, 1, 2}},
        {{2, 3}, {4, 5, 2, 3, 0, 1}},
        {{6, 1}, {0, 1, 2, 3, 4, 5}},
        {{1, 6}, {5, 4, 3, 2, 1, 0}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size.x << " x " << c.size.y);
        std::vector<Color32> pixels = Numbered(6);
        flipTextureY(pixels.data(), 6, &c.size);
        EXPECT_EQ(Words(pixels), c.expected);
    }
}

// Widths 1, 5, 9, 13, 17 and heights 1, 4, 7, 10, 13 make 25 sizes. Odd heights have a middle row
// that must stay where it is, even ones have none. The fixed seed gives the same pixels in every
// run.
TEST_F(FlipTextureYTest, RandomSizesMatchTheRowReversal) {
    std::mt19937 random(11);
    for (int width = 1; width <= 17; width += 4) {
        for (int height = 1; height <= 13; height += 3) {
            const int count = width * height;
            std::vector<Color32> pixels(count);
            for (Color32& pixel : pixels) pixel = FromWord(random());
            std::vector<Color32> expected(count);
            for (int row = 0; row < height; ++row) {
                for (int column = 0; column < width; ++column) {
                    // Built before the call, because the flip works in place and overwrites its
                    // source. At height 4, row 0 is taken from row 3.
                    expected[row * width + column] = pixels[(height - 1 - row) * width + column];
                }
            }
            int2 size{width, height};
            flipTextureY(pixels.data(), count, &size);
            ASSERT_EQ(pixels, expected) << width << " x " << height;
        }
    }
}

TEST_F(FlipTextureYTest, ASingleRowStillCreatesAndDisposesTheTemporary) {
    std::vector<Color32> pixels = Numbered(4);
    int2 size{4, 1};
    // Recording starts once the pixels exist and ends right after the call, so the counts below
    // belong to the flip alone.
    Host().StartRecording();
    flipTextureY(pixels.data(), 4, &size);
    const std::vector<Service> services = ServicesOf(Host().StopRecording());
    EXPECT_EQ(std::count(services.begin(), services.end(), Service::MallocTracked), 1);
    EXPECT_EQ(std::count(services.begin(), services.end(), Service::FreeTracked), 1);
    EXPECT_EQ(Words(pixels), (std::vector<uint32_t>{0, 1, 2, 3}));
}

// One zero dimension is enough to return early, ahead of the checks on length and sign: a length
// of -1, a null pointer and the size -7 x 0 all pass without a report.
TEST_F(FlipTextureYTest, AZeroSizeDoesNothingWhateverTheOtherArguments) {
    std::vector<Color32> pixels = Numbered(6);
    const struct {
        Color32* texturePtr;
        int32_t length;
        int2 size;
    } cases[] = {
        {pixels.data(), 6, {0, 2}}, {pixels.data(), 6, {3, 0}}, {pixels.data(), -1, {0, 0}},
        {nullptr, 6, {3, 0}},       {nullptr, -1, {0, -4}},     {pixels.data(), 5, {-7, 0}},
    };
    Host().StartRecording();
    for (auto c : cases) flipTextureY(c.texturePtr, c.length, &c.size);
    // An empty recording rules out both a temporary and an abort.
    EXPECT_TRUE(Host().StopRecording().empty());
    EXPECT_EQ(pixels, Numbered(6));
}

// A size that disagrees with the pixel count would reach outside the image or the temporary. It
// is refused before the host is asked for anything; a negative length keeps its own report.
TEST_F(FlipTextureYTest, SizesThatDisagreeWithTheLengthAreRefusedBeforeAnyHostCall) {
    const std::string negativeSize = "size.x and size.y must be >= 0";
    const std::string notTheProduct = "length must be size.x * size.y";
    const struct {
        int32_t length;
        int2 size;
        std::string message;
    } cases[] = {
        {6, {-3, -2}, negativeSize},  // the 32-bit product agrees
        {6, {-3, 2}, negativeSize},
        {6, {3, -2}, negativeSize},
        {5, {3, 2}, notTheProduct},
        {7, {3, 2}, notTheProduct},
        {0, {3, 2}, notTheProduct},
        {0, {65536, 65536}, notTheProduct},          // the product wraps to 0 in 32 bits
        {1, {65537, 65535}, notTheProduct},          // and to 1 here
        {-6, {3, -2}, "lengthLength must be >= 0"},  // the negative length comes first
    };
    // The largest length in the table is 7, so eight pixels cover each case. The cases share this
    // buffer, and the comparison after the loop shows whether a refused call altered it.
    std::vector<Color32> pixels = Numbered(8);
    for (auto c : cases) {
        SCOPED_TRACE(::testing::Message() << c.length << " for " << c.size.x << " x " << c.size.y);
        Host().Reset();
        Host().StartRecording();
        const host::Failure failure =
            CatchFailure([&] { flipTextureY(pixels.data(), c.length, &c.size); });
        const std::vector<host::ServiceCall> calls = Host().StopRecording();
        EXPECT_EQ(failure.typeName, kArgumentOutOfRange);
        EXPECT_EQ(failure.message, c.message);
        // The abort must be the only call: a MallocTracked ahead of it would mean the temporary
        // was made before the size was checked.
        EXPECT_EQ(ServicesOf(calls), std::vector<Service>{Service::dravo_abort});
    }
    EXPECT_EQ(pixels, Numbered(8));
}

// ---- AddOpacity --------------------------------------------------------------------------------

TEST_F(AddOpacityTest, ScalesAlphaByTruncation) {
    // 255 x 0.5 is 127.5 and 1 x 0.5 is 0.5; the fraction is dropped, so they become 127 and 0
    // rather than 128 and 1.
    EXPECT_EQ(Alphas({255, 128, 1, 0}, 0.5f), (std::vector<int>{127, 64, 0, 0}));
    EXPECT_EQ(Alphas(AllAlphas(), 1.0f), AllAlphas());
    EXPECT_EQ(Alphas({255, 128, 1}, 0.0f), (std::vector<int>{0, 0, 0}));
    // 255 x 0.999 is about 254.7, which truncates to 254.
    EXPECT_EQ(Alphas({255}, 0.999f), std::vector<int>{254});
}

// An alpha outside 0..255 would wrap through its low eight bits (2 x 128 would become 0); it is
// held to the range instead, and a product that is not a number gives 0.
TEST_F(AddOpacityTest, AlphaOutsideTheByteRangeSaturates) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // At 1.5 the products are 382.5, 192, 1.5 and 0, giving 255, 192, 1 and 0. At 1e10 even alpha
    // 1 gives a product beyond a 32-bit integer, so the limit has to apply before the value is
    // narrowed.
    const struct {
        float opacity;
        std::vector<int> expected;  // for alphas 255, 128, 1, 0
    } cases[] = {
        {2.0f, {255, 255, 2, 0}},  {1.5f, {255, 192, 1, 0}}, {1e10f, {255, 255, 255, 0}},
        {-0.5f, {0, 0, 0, 0}},     {-2.0f, {0, 0, 0, 0}},    {-1e10f, {0, 0, 0, 0}},
        {inf, {255, 255, 255, 0}},  // 0 x infinity is not a number
        {-inf, {0, 0, 0, 0}},      {nan, {0, 0, 0, 0}},      {-0.0f, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opacity);
        EXPECT_EQ(Alphas({255, 128, 1, 0}, c.opacity), c.expected);
    }
}

// All 256 alphas are compared at once for each opacity, and the assertion ends the test at the
// first opacity that differs.
TEST_F(AddOpacityTest, EveryOpacityInTheUnitRangeKeepsTheStatedAlpha) {
    for (const float opacity : UnitOpacities(65521)) {
        std::vector<int> expected;
        for (int a = 0; a < 256; ++a) expected.push_back(StatedAlpha(a, opacity));
        ASSERT_EQ(Alphas(AllAlphas(), opacity), expected) << opacity;
    }
}

// ---- IsEmptyImage ------------------------------------------------------------------------------

class IsEmptyImageTest : public HostTest {
  protected:
    PixcompIsEmptyImageFn isEmptyImage =
        Entry<PixcompIsEmptyImageFn>(PIXCOMP_ID_ImportUtilities_IsEmptyImage);

    // The vector is taken by value, and the view points into that copy, which lives until the call
    // has returned.
    uint32_t IsEmpty(std::vector<Color32> pixels) {
        NativeArray view = Host().View(pixels.data(), static_cast<int32_t>(pixels.size()));
        return isEmptyImage(&view);
    }
};

// White with alpha 0 counts as empty and black with alpha 1 does not. No pixels at all is also
// empty.
TEST_F(IsEmptyImageTest, OnlyAlphaCounts) {
    EXPECT_EQ(IsEmpty({}), 1u);
    EXPECT_EQ(IsEmpty({{255, 255, 255, 0}, {0, 0, 0, 0}}), 1u);
    EXPECT_EQ(IsEmpty({{0, 0, 0, 1}}), 0u);
    EXPECT_EQ(IsEmpty({{0, 0, 0, 0}, {0, 0, 0, 0}, {9, 9, 9, 255}}), 0u);
    EXPECT_EQ(IsEmpty(std::vector<Color32>(1000, Color32{1, 2, 3, 0})), 1u);
}

// The scan stops at the first pixel with alpha: an index beyond it is never tested.
TEST_F(IsEmptyImageTest, TheScanStopsAtTheFirstVisiblePixel) {
    std::vector<Color32> pixels = {{0, 0, 0, 0}, {0, 0, 0, 3}, {0, 0, 0, 0}};
    NativeArray view = Host().View(pixels.data(), 3);
    // Pixel 1 is the visible one and still within the limit, while pixel 2 lies beyond it; a scan
    // that went on would show up as an abort.
    view.maxIndex = 1;
    EXPECT_EQ(isEmptyImage(&view), 0u);
    EXPECT_EQ(Host().AbortCount(), 0u);
}

}  // namespace
}  // namespace pixcomp::test

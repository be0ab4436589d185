// FitRectInsideRect and GetCombinedRect through their entries: the stated examples, negative
// sizes and wrapping edges, and random rectangles against a model of the edge moves.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "support/PixcompTest.h"
#include "support/ViewSupport.h"

namespace pixcomp::test {
namespace {

// ---- Model
// ---------------------------------------------------------------------------------------
//
// An edge is the position or the position plus the size, whichever is smaller (low) or larger
// (high), the sum cut to 32 bits. Moving the low edge keeps the high one; moving the high edge
// measures the size from the position.

int32_t Cut(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

int32_t Low(int32_t position, int32_t size) {
    return std::min(position, Cut(int64_t{position} + size));
}
int32_t High(int32_t position, int32_t size) {
    return std::max(position, Cut(int64_t{position} + size));
}

void FitAxis(int32_t& position, int32_t& size, int32_t fitPosition, int32_t fitSize, bool lowEdge) {
    if (lowEdge) {
        const int32_t low = Low(fitPosition, fitSize);
        if (Low(position, size) <= low) return;
        const int32_t high = High(position, size);
        position = low;
        size = Cut(int64_t{high} - low);
    } else {
        const int32_t high = High(fitPosition, fitSize);
        if (High(position, size) >= high) return;
        size = Cut(int64_t{high} - position);
    }
}

RectInt ModelFit(RectInt base, const RectInt& fit) {
    FitAxis(base.x, base.width, fit.x, fit.width, true);
    FitAxis(base.y, base.height, fit.y, fit.height, true);
    FitAxis(base.x, base.width, fit.x, fit.width, false);
    FitAxis(base.y, base.height, fit.y, fit.height, false);
    return base;
}

// ---- Fixture
// -------------------------------------------------------------------------------------

class RectHelpersTest : public HostTest {
  protected:
    PixcompFitRectInsideRectFn fitRectInsideRect =
        Entry<PixcompFitRectInsideRectFn>(PIXCOMP_ID_TextureTasks_FitRectInsideRect);
    PixcompGetCombinedRectFn getCombinedRect =
        Entry<PixcompGetCombinedRectFn>(PIXCOMP_ID_TextureTasks_GetCombinedRect);

    RectInt Fit(RectInt base, RectInt fit) {
        const RectInt fitBefore = fit;
        fitRectInsideRect(&base, &fit);
        EXPECT_EQ(fit, fitBefore) << "rectToFitIn is only read";
        return base;
    }

    RectInt Combined(std::vector<RectInt> rects) {
        const std::vector<RectInt> before = rects;
        NativeArray view = Host().View(rects.data(), static_cast<int32_t>(rects.size()));
        RectInt combined{-99, -99, -99, -99};
        getCombinedRect(&view, &combined);
        EXPECT_EQ(rects, before) << "rects are only read";
        return combined;
    }
};

struct FitCase {
    RectInt base, fit, expected;
};

const std::vector<FitCase> kStatedFits = {
    {{0, 0, 2, 2}, {5, 5, 1, 1}, {0, 0, 6, 6}},
    {{0, 0, 4, 4}, {1, 1, 2, 2}, {0, 0, 4, 4}},      // nothing moves
    {{10, 10, 2, 2}, {0, 0, 1, 1}, {0, 0, 12, 12}},  // both low edges move
    {{0, 0, 2, 2}, {5, 0, -3, 1}, {0, 0, 5, 2}},     // the fit spans x 2..5
    {{4, 0, -4, 2}, {0, 0, 1, 1}, {4, 0, -4, 2}},    // keeps its negative width
    {{10, 0, -4, 1}, {0, 0, 1, 1}, {0, 0, 10, 1}},   // xMin 6 -> 0, xMax 10 kept
    {{4, 0, -4, 2}, {5, 0, 1, 1}, {4, 0, 2, 2}},     // xMax 4 -> 6, measured from x
    {{0, 0, 1, 1}, {3, 3, 0, 0}, {0, 0, 3, 3}},      // a zero-size rectangle counts
    {{0, 4, 2, -4}, {0, 5, 1, 1}, {0, 4, 2, 2}},     // the y edges as the x edges
    {{0, 10, 1, -4}, {0, 0, 1, 1}, {0, 0, 1, 10}},
    // x + width wraps: the fit's edges are kMin and kMax.
    {{0, 0, 1, 1}, {kMax, 0, 1, 1}, {kMin, 0, -1, 1}},
    {{kMax, 0, 1, 1}, {0, 0, 1, 1}, {kMax, 0, 1, 1}},  // edges kMin and kMax already cover
};

TEST_F(RectHelpersTest, FitRectInsideRectMovesTheStatedEdges) {
    for (const FitCase& c : kStatedFits) {
        SCOPED_TRACE(::testing::Message() << c.base << " fit to " << c.fit);
        EXPECT_EQ(Fit(c.base, c.fit), c.expected);
    }
}

TEST_F(RectHelpersTest, ARectangleFitToItselfStaysAsItIs) {
    for (RectInt rect : {RectInt{1, 2, 3, 4}, RectInt{4, 0, -4, 2}, RectInt{0, 0, 0, -7},
                         RectInt{kMax, kMin, kMax, kMin}}) {
        const RectInt copy = rect;
        EXPECT_EQ(Fit(rect, copy), copy);
        fitRectInsideRect(&rect, &rect);  // one record as both arguments
        EXPECT_EQ(rect, copy);
    }
}

TEST_F(RectHelpersTest, GetCombinedRectOfOneRectangleIsThatRectangle) {
    for (const RectInt rect : {RectInt{3, 4, -5, 0}, RectInt{0, 0, 0, 0},
                               RectInt{kMin, kMax, -1, 7}, RectInt{-2, -3, 5, 6}}) {
        EXPECT_EQ(Combined({rect}), rect);
    }
}

TEST_F(RectHelpersTest, GetCombinedRectFoldsTheStatedLists) {
    for (const FitCase& c : kStatedFits) EXPECT_EQ(Combined({c.base, c.fit}), c.expected);
    EXPECT_EQ(Combined({{0, 0, 1, 1}, {2, 1, 1, 1}}), (RectInt{0, 0, 3, 2}));
    EXPECT_EQ(Combined({{-3, -2, 2, 2}, {0, 0, 1, 1}}), (RectInt{-3, -2, 4, 3}));
    EXPECT_EQ(Combined({{0, 0, 2, 3}, {5, 5, 1, 1}, {-1, 2, 0, 0}}), (RectInt{-1, 0, 7, 6}));
}

// For sizes that are not negative and sums that do not wrap, the cover is the bounding box.
TEST_F(RectHelpersTest, GetCombinedRectIsTheBoundingBoxOfOrdinaryRectangles) {
    std::mt19937 random(4);
    std::uniform_int_distribution<int32_t> position(-1000, 1000), size(0, 500), count(1, 9);
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<RectInt> rects(count(random));
        int32_t left = kMax, bottom = kMax, right = kMin, top = kMin;
        for (RectInt& rect : rects) {
            rect = {position(random), position(random), size(random), size(random)};
            left = std::min(left, rect.x);
            bottom = std::min(bottom, rect.y);
            right = std::max(right, rect.x + rect.width);
            top = std::max(top, rect.y + rect.height);
        }
        ASSERT_EQ(Combined(rects), (RectInt{left, bottom, right - left, top - bottom}));
    }
}

// Negative sizes and wrapping sums against the model: small values, where edges often meet,
// and values anywhere in the 32-bit range.
TEST_F(RectHelpersTest, RandomRectanglesFollowTheModel) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> small(-6, 6), any(kMin, kMax);
    std::bernoulli_distribution useSmall(0.5);
    auto value = [&] { return useSmall(random) ? small(random) : any(random); };
    auto rect = [&] { return RectInt{value(), value(), value(), value()}; };
    for (int trial = 0; trial < 20000; ++trial) {
        const RectInt base = rect(), fit = rect();
        ASSERT_EQ(Fit(base, fit), ModelFit(base, fit)) << base << " fit to " << fit;
    }
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<RectInt> rects(1 + trial % 7);
        for (RectInt& r : rects) r = rect();
        RectInt expected = rects[0];
        for (size_t i = 1; i < rects.size(); ++i) expected = ModelFit(expected, rects[i]);
        ASSERT_EQ(Combined(rects), expected);
    }
}

TEST_F(RectHelpersTest, AFailureAtALaterElementLeavesTheCoverOfTheEarlierOnes) {
    std::vector<RectInt> rects = {{0, 0, 1, 1}, {4, 4, 1, 1}, {-9, -9, 1, 1}};
    NativeArray view = Host().View(rects.data(), 3);
    view.maxIndex = 1;
    RectInt combined{};
    const host::Failure failure = CatchFailure([&] { getCombinedRect(&view, &combined); });
    EXPECT_EQ(failure.message,
              "Index 2 is out of restricted IJobParallelFor range [0...1] in ReadWriteBuffer." +
                  kRestrictionExplained);
    EXPECT_EQ(combined, (RectInt{0, 0, 5, 5}));
}

}  // namespace
}  // namespace pixcomp::test

// The hoisted clipping against the merge's own per-pixel test: i is visible when offset + i,
// wrapped to signed 32 bits, lies in [0, limit).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "merge/LayerClip.h"

namespace pixcomp::merge {
namespace {

bool PixelTestPasses(int32_t offset, int32_t i, int32_t limit) {
    const int32_t position = static_cast<int32_t>(static_cast<uint32_t>(offset) + uint32_t(i));
    return position >= 0 && position < limit;
}

// Walks every i, as the plain loop does, and checks the span holds exactly the passing ones.
void ExpectSpanMatchesLoop(int32_t offset, int32_t count, int32_t limit) {
    const Span span = VisibleSpan(offset, count, limit);
    for (int32_t i = 0; i < count; ++i) {
        const bool inSpan = i >= span.first && i < span.end;
        ASSERT_EQ(inSpan, PixelTestPasses(offset, i, limit))
            << "offset " << offset << " count " << count << " limit " << limit << " i " << i;
    }
}

TEST(VisibleSpanTest, StatedPlacements) {
    const struct {
        int32_t offset, count, limit, first, end;
    } cases[] = {
        {0, 4, 4, 0, 4},   // layer covers the canvas
        {2, 1, 3, 0, 1},   // inside
        {-3, 5, 4, 3, 5},  // starts left of the canvas
        {3, 5, 4, 0, 1},   // runs off the right
        {4, 2, 4, 0, 0},   // entirely right
        {-5, 3, 4, 0, 0},  // entirely left
        {0, 0, 4, 0, 0},   // empty layer
        {0, 3, 0, 0, 0},   // empty canvas
    };
    for (const auto& c : cases) {
        const Span span = VisibleSpan(c.offset, c.count, c.limit);
        EXPECT_EQ(span.Count() == 0 ? 0 : span.first, c.first) << c.offset << " " << c.count;
        EXPECT_EQ(span.Count(), c.end - c.first) << c.offset << " " << c.count;
        ExpectSpanMatchesLoop(c.offset, c.count, c.limit);
    }
}

TEST(VisibleSpanTest, MatchesThePerPixelTestOnRandomSmallCases) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int32_t> small(-40, 40), size(0, 40);
    for (int n = 0; n < 200000; ++n)
        ExpectSpanMatchesLoop(small(random), size(random), size(random));
}

// Offsets near the ends of the 32-bit range make offset + i wrap inside the layer.
TEST(VisibleSpanTest, MatchesThePerPixelTestWhereTheSumWraps) {
    std::mt19937 random(6);
    const int32_t edges[] = {INT32_MIN, INT32_MIN + 1,   INT32_MIN + 500, -1000,    -1, 0,
                             1,         INT32_MAX - 500, INT32_MAX - 1,   INT32_MAX};
    std::uniform_int_distribution<int32_t> size(0, 2000), jitter(-600, 600);
    for (int32_t edge : edges) {
        for (int n = 0; n < 300; ++n) {
            const int32_t offset = static_cast<int32_t>(uint32_t(edge) + uint32_t(jitter(random)));
            ExpectSpanMatchesLoop(offset, size(random), size(random));
        }
    }
}

// Spans too long to walk: sample the boundaries and a few points instead.
TEST(VisibleSpanTest, LargeCountsAndLimits) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX), positive(1, INT32_MAX);
    for (int n = 0; n < 100000; ++n) {
        const int32_t offset = any(random), count = positive(random), limit = positive(random);
        const Span span = VisibleSpan(offset, count, limit);
        const int64_t probes[] = {0,
                                  int64_t(count) - 1,
                                  int64_t(span.first) - 1,
                                  span.first,
                                  int64_t(span.end) - 1,
                                  span.end,
                                  std::uniform_int_distribution<int32_t>(0, count - 1)(random)};
        for (int64_t i : probes) {
            if (i < 0 || i >= count) continue;
            const bool inSpan = i >= span.first && i < span.end;
            ASSERT_EQ(inSpan, PixelTestPasses(offset, int32_t(i), limit))
                << "offset " << offset << " count " << count << " limit " << limit << " i " << i;
        }
    }
}

}  // namespace
}  // namespace pixcomp::merge

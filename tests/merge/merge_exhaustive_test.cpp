// Exhaustive: for Normal and every separable mode, every (canvas alpha, layer alpha, canvas
// channel, layer channel) combination, 2^32 in all, through the row kernel against the one-lane
// kernel. Three channel pairs ride in r, g and b of each pixel, so one pass covers all 65,536
// channel pairs for each of the 65,536 alpha pairs. Long: labelled "exhaustive", run once in CI.
#include <atomic>
#include <thread>

#include "merge/KernelTesting.h"

namespace pixcomp::merge::testing {
namespace {

constexpr int32_t kSeparableModes[] = {
    BlendModes_Normal,    BlendModes_Multiply,  BlendModes_Screen,     BlendModes_Overlay,
    BlendModes_Darken,    BlendModes_Lighten,   BlendModes_ColorDodge, BlendModes_ColorBurn,
    BlendModes_HardLight, BlendModes_SoftLight, BlendModes_Difference, BlendModes_Exclusion,
    BlendModes_Addition,  BlendModes_Subtract,  BlendModes_Divide};

constexpr int kPairs = 65536;
constexpr int kPixels = (kPairs + 2) / 3;

// Channel pair p = prev * 256 + in; pixel i carries pairs 3i, 3i + 1 and 3i + 2.
void FillRows(uint32_t prevAlpha, uint32_t inAlpha, std::vector<uint32_t>& canvas,
              std::vector<uint32_t>& layer) {
    canvas.assign(kPixels, 0);
    layer.assign(kPixels, 0);
    for (int i = 0; i < kPixels; ++i) {
        uint32_t prev = prevAlpha << 24, in = inAlpha << 24;
        for (int c = 0; c < 3; ++c) {
            const uint32_t pair = uint32_t(3 * i + c) % kPairs;
            prev |= (pair >> 8) << (8 * c);
            in |= (pair & 0xFF) << (8 * c);
        }
        canvas[i] = prev;
        layer[i] = in;
    }
}

TEST(MergeExhaustiveTest, EveryAlphaAndChannelCombinationForSeparableModes) {
    for (int32_t mode : kSeparableModes) {
        const ModeKernels kernels = KernelsFor(mode);
        std::atomic<uint32_t> nextAlpha{0};
        std::atomic<int64_t> failures{0};
        std::atomic<uint64_t> failedAt{0};
        auto work = [&] {
            std::vector<uint32_t> canvas, layer, scratch;
            for (uint32_t alphas; (alphas = nextAlpha.fetch_add(1)) < 65536;) {
                FillRows(alphas >> 8, alphas & 0xFF, canvas, layer);
                const int64_t at = FirstDifference(kernels, canvas, layer, scratch);
                if (at >= 0 && failures.fetch_add(1) == 0) {
                    failedAt = (uint64_t(canvas[at]) << 32) | layer[at];
                }
            }
        };
        std::vector<std::thread> threads;
        const unsigned count = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned t = 0; t < count; ++t) threads.emplace_back(work);
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(failures.load(), 0)
            << "mode " << mode << ", first at canvas " << Hex(uint32_t(failedAt >> 32)) << " layer "
            << Hex(uint32_t(failedAt));
    }
}

}  // namespace
}  // namespace pixcomp::merge::testing

// Exhaustive: for Normal and every separable mode, every (canvas alpha, layer alpha, canvas
// channel, layer channel) combination, 2^32 in all, through the row kernel against the one-lane
// kernel. Three channel pairs ride in r, g and b of each pixel, so one pass covers all 65,536
// channel pairs for each of the 65,536 alpha pairs; a row's layer alpha is one value, so its
// strips take the opaque and the transparent shortcuts of a strip where those apply, and the other
// rows the groups. Long: labelled "exhaustive", run once in CI.
#include <atomic>
#include <random>
#include <span>
#include <thread>

#include "merge/KernelTesting.h"
#include "support/PixelKinds.h"

namespace pixcomp::merge::testing {
namespace {

constexpr int32_t kSeparableModes[] = {
    BlendModes_Normal,    BlendModes_Multiply,  BlendModes_Screen,     BlendModes_Overlay,
    BlendModes_Darken,    BlendModes_Lighten,   BlendModes_ColorDodge, BlendModes_ColorBurn,
    BlendModes_HardLight, BlendModes_SoftLight, BlendModes_Difference, BlendModes_Exclusion,
    BlendModes_Addition,  BlendModes_Subtract,  BlendModes_Divide};

// Runs `work` on a thread per core and waits for them all.
template <class Work>
void OnEveryCore(Work& work) {
    std::vector<std::thread> threads;
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < count; ++t) threads.emplace_back(work);
    for (auto& thread : threads) thread.join();
}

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
        OnEveryCore(work);
        EXPECT_EQ(failures.load(), 0)
            << "mode " << mode << ", first at canvas " << Hex(uint32_t(failedAt >> 32)) << " layer "
            << Hex(uint32_t(failedAt));
    }
}

// What occlusion rests on: under Normal an opaque layer pixel composes to itself over every
// canvas word, through the one-lane kernel the definition blends with. All 2^32 canvas words, each
// under an opaque layer pixel whose channels are the canvas word's turned one place (r = g,
// g = b, b = r): a channel's result depends only on the two alphas and its own two channel values,
// so each channel also meets every (canvas alpha, canvas channel, layer channel) triple.
TEST(MergeExhaustiveTest, AnOpaqueNormalLayerPixelIsItselfOverEveryCanvasWord) {
    const blend::BlendKernel<Scalar> normal = blend::KernelFor<Scalar>(BlendModes_Normal);
    std::atomic<uint32_t> nextBlock{0};
    std::atomic<int64_t> failures{0};
    std::atomic<uint64_t> failedAt{0};
    auto work = [&] {
        for (uint32_t block; (block = nextBlock.fetch_add(1)) < 65536;) {
            for (uint32_t low = 0; low < 65536; ++low) {
                const uint32_t prev = block << 16 | low;
                const uint32_t in = 0xFF000000u | (prev & 0xFF) << 16 | (prev >> 8 & 0xFFFF);
                if (uint32_t(normal(int32_t(prev), int32_t(in))) != in &&
                    failures.fetch_add(1) == 0) {
                    failedAt = uint64_t(prev) << 32 | in;
                }
            }
        }
    };
    OnEveryCore(work);
    EXPECT_EQ(failures.load(), 0) << "first at canvas " << Hex(uint32_t(failedAt >> 32))
                                  << " layer " << Hex(uint32_t(failedAt));
}

// The row kernel decides its shortcuts lane by lane. A lane is one of six cases: the four that
// the shortcuts cover (an opaque layer pixel; a transparent one over an opaque canvas pixel, over
// a clear one with its colour, and as all zeros), a clear canvas pixel under any layer pixel, and
// a pair the whole kernel must compute, whose alphas lie at or next to the shortcuts' own (so a
// shortcut taken one alpha too far shows). Every mode runs every assignment of cases to the
// eight lanes of a group, 6^8 groups, each with fresh random pixels of its cases.
using enum test::PixelKind;
using Kinds = std::span<const test::PixelKind>;

constexpr test::PixelKind kAny[] = {Random}, kOpaque[] = {Opaque}, kZero[] = {Zero};
// One in four canvas pixels beside the shortcuts' alphas is colourless (all zeros at alpha 0).
constexpr test::PixelKind kNearCanvas[] = {NearEdges, NearEdges, NearEdges, ColourlessNearEdges};

// A lane's case: the kinds of its canvas pixel and the kind of its layer pixel.
struct LaneCase {
    Kinds canvas;
    test::PixelKind layer;
};

constexpr LaneCase kLaneCases[] = {
    {kAny, Opaque},                  // an opaque layer pixel
    {kOpaque, TransparentColoured},  // a transparent one over an opaque canvas pixel
    {kZero, TransparentColoured},    // over a clear one, with its colour
    {kZero, Zero},                   // as all zeros
    {kZero, Random},                 // a clear canvas pixel under any layer pixel
    {kNearCanvas, NearEdges},        // a pair the whole kernel computes
};
constexpr int kCases = int(std::size(kLaneCases));

void FillLane(const LaneCase& laneCase, std::mt19937& random, uint32_t& prev, uint32_t& in) {
    prev = test::RandomPixel(laneCase.canvas, random);
    in = test::RandomPixel(laneCase.layer, random);
}

TEST(MergeExhaustiveTest, EveryMixOfLaneCasesInAGroupForEveryMode) {
    constexpr int kLanes = 8, kBatch = kCases * kCases * kCases * kCases;
    constexpr int kBatches = kBatch;  // the first four lanes by batch, the last four within it
    for (int32_t mode = 0; mode < BlendModes_Count; ++mode) {
        const ModeKernels kernels = KernelsFor(mode);
        std::atomic<int> nextBatch{0};
        std::atomic<int64_t> failures{0};
        auto work = [&] {
            std::vector<uint32_t> canvas(kBatch * kLanes), layer(kBatch * kLanes), scratch;
            for (int batch; (batch = nextBatch.fetch_add(1)) < kBatches;) {
                std::mt19937 random(uint32_t(mode * kBatches + batch));
                for (int inner = 0; inner < kBatch; ++inner) {
                    int cases = batch * kBatch + inner;
                    for (int lane = 0; lane < kLanes; ++lane, cases /= kCases) {
                        const size_t at = size_t(inner) * kLanes + lane;
                        FillLane(kLaneCases[cases % kCases], random, canvas[at], layer[at]);
                    }
                }
                if (FirstDifference(kernels, canvas, layer, scratch) >= 0) ++failures;
            }
        };
        OnEveryCore(work);
        EXPECT_EQ(failures.load(), 0) << "mode " << mode << ": batches with a difference";
    }
}

// A strip of transparent layer pixels is settled from the canvas: only the canvas pixels that are
// neither opaque nor clear change, group by group. Every assignment of four canvas cases (opaque,
// clear, a colourless or coloured pixel of alpha 0, a translucent pixel at or next to the
// shortcuts' alphas) to the eight lanes of one group, 4^8 groups, at each of the four positions
// of a strip whose other groups are opaque or clear, under transparent layer pixels that are clear
// (settled as a strip by every mode) or coloured (by Normal).
constexpr test::PixelKind kTransparentColouredOrFaint[] = {TransparentColoured, TransparentFaint};
constexpr test::PixelKind kInsideEdges[] = {InsideEdges};
constexpr Kinds kCanvasCases[] = {kOpaque, kZero, kTransparentColouredOrFaint, kInsideEdges};
constexpr int kCanvasCaseCount = int(std::size(kCanvasCases));
// The strip's other groups: opaque or all zeros.
constexpr test::PixelKind kZeroOrOpaque[] = {Zero, Opaque};

TEST(MergeExhaustiveTest, EveryMixOfCanvasCasesInAGroupOfATransparentStripForEveryMode) {
    constexpr int kLanes = 8, kMixes = 65536;  // 4^8
    constexpr int kGroups = kStripPixels / kLanes;
    for (int32_t mode = 0; mode < BlendModes_Count; ++mode) {
        const ModeKernels kernels = KernelsFor(mode);
        std::atomic<int> nextMix{0};
        std::atomic<int64_t> failures{0};
        auto work = [&] {
            std::vector<uint32_t> canvas, layer, scratch;
            for (int mix; (mix = nextMix.fetch_add(256)) < kMixes;) {
                std::mt19937 random(uint32_t(mode * kMixes + mix));
                canvas.clear();
                for (int m = mix; m < mix + 256; ++m) {
                    for (int position = 0; position < kGroups; ++position) {
                        for (int g = 0; g < kGroups; ++g) {
                            int cases = m;
                            for (int lane = 0; lane < kLanes; ++lane, cases /= kCanvasCaseCount) {
                                const Kinds kinds = g == position
                                                        ? kCanvasCases[cases % kCanvasCaseCount]
                                                        : kZeroOrOpaque;
                                canvas.push_back(test::RandomPixel(kinds, random));
                            }
                        }
                    }
                }
                for (uint32_t layerColor : {0x00000000u, 0x00A5C3E1u}) {
                    layer.assign(canvas.size(), layerColor);
                    if (FirstDifference(kernels, canvas, layer, scratch) >= 0) ++failures;
                }
            }
        };
        OnEveryCore(work);
        EXPECT_EQ(failures.load(), 0) << "mode " << mode << ": mixes with a difference";
    }
}

}  // namespace
}  // namespace pixcomp::merge::testing

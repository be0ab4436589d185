// Eight threads merging different stacks at once through the same loaded object give exactly the
// single-threaded results: the library keeps no state of its own between calls.
#include <random>
#include <thread>

#include "support/MergeSupport.h"

namespace pixcomp::test {
namespace {

// Draws come straight from the generator through `%`, so a seed fixes the whole stack: rectangles,
// pixels and modes.
MergeInputs StackOfSeed(uint32_t seed) {
    std::mt19937 random(seed);
    MergeInputs inputs;
    const int layers = 1 + int(random() % 6);
    for (int i = 0; i < layers; ++i) {
        // Braces evaluate left to right, which keeps the four draws in order; x and y fall in
        // [-20, 19] and sizes in [1, 60], so no layer is empty.
        const RectInt rect{int32_t(random() % 40) - 20, int32_t(random() % 40) - 20,
                           1 + int32_t(random() % 60), 1 + int32_t(random() % 60)};
        std::vector<Color32> pixels(size_t(rect.width) * rect.height);
        for (Color32& pixel : pixels) pixel = FromWord(random());
        inputs.layers.push_back(std::move(pixels));
        inputs.textureSizes.push_back(rect);
        inputs.blendModes.push_back(BlendModes(random() % BlendModes_Count));
    }
    // Taken once every layer is in place; moving the inputs afterwards keeps each pixel buffer,
    // and so its address.
    inputs.AddressLayers();
    return inputs;
}

class MergeConcurrencyTest : public HostTest {};

TEST_F(MergeConcurrencyTest, EightThreadsGiveTheSingleThreadedResults) {
    auto merge = Entry<PixcompMergeTexturesFn>(PIXCOMP_ID_TextureTasks_MergeTextures);
    constexpr int kThreads = 8, kRounds = 40;
    std::vector<std::vector<MergeInputs>> stacks(kThreads);
    std::vector<std::vector<MergeResult>> expected(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        for (int r = 0; r < kRounds; ++r) {
            // Seeds stay distinct while kRounds is at most 1000: thread 2, round 5 uses 2005.
            stacks[t].push_back(StackOfSeed(uint32_t(1000 * t + r)));
            expected[t].push_back(RunMerge(merge, stacks[t].back()));
        }
    }
    // Counted after the single-threaded runs, so the final comparison covers the threaded ones
    // alone.
    const size_t liveBefore = Host().LiveBlocks();
    std::vector<std::vector<MergeResult>> actual(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is copied because the loop goes on changing it; each thread appends only to its own
        // `actual[t]`, and the outer vector is already at full size.
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) actual[t].push_back(RunMerge(merge, stacks[t][r]));
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int r = 0; r < kRounds; ++r) {
            ASSERT_FALSE(actual[t][r].failure);
            EXPECT_EQ(actual[t][r].combinedRect, expected[t][r].combinedRect) << t << " " << r;
            EXPECT_EQ(actual[t][r].canvas, expected[t][r].canvas) << t << " " << r;
        }
    }
    EXPECT_EQ(Host().LiveBlocks(), liveBefore);
}

}  // namespace
}  // namespace pixcomp::test

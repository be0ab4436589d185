// How the merge's cost per layer-pixel grows with the canvas: 16-layer stacks of 512 x 512 (a 1 MB
// canvas, inside the caches), 1024 x 1024 and 2048 x 2048 (16 MB, inside none), every mode, a
// table per stack kind. The sizes take turns in warm blocks and each figure is the best of its
// blocks, so that the ratios come from one stretch of a shared machine's load; pixman's operators
// for Normal and Addition (the cheap ones) take their turns beside them.
//
// Usage: merge_growth_bench [blocks] [other objects...]. Further objects (for example the library
// built from an earlier commit) are measured in the same turns as the shipped fast object, each in
// its own column, so that a change is seen against its baseline in one run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "MergeCall.h"
#include "PixmanReference.h"
#include "Stacks.h"

namespace pixcomp::bench {
namespace {

using Clock = std::chrono::steady_clock;

#define PIXCOMP_BENCH_MODE_NAME(name, value) #name,
const char* const kModeNames[BlendModes_Count] = {PIXCOMP_BLEND_MODES(PIXCOMP_BENCH_MODE_NAME)};
#undef PIXCOMP_BENCH_MODE_NAME

constexpr int kLayers = 16;
constexpr int kSizes[] = {512, 1024, 2048};
constexpr int kSizeCount = int(std::size(kSizes));

// 32 M layer-pixels or more per block.
int MergesPerBlock(int size) { return std::max(1, 2 * (1024 / size) * (1024 / size)); }

template <class Merge>
double BlockNs(const Stack& stack, int merges, Merge merge) {
    merge();  // warm
    const Clock::time_point start = Clock::now();
    for (int m = 0; m < merges; ++m) merge();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return seconds * 1e9 / (double(merges) * double(stack.layerPixels));
}

void PrintHeading(StackKind kind, const Stack& smallest, int columns) {
    const AlphaShares shares = SharesOf(smallest);
    std::printf("\n%s stacks (%.1f%% opaque, %.1f%% rim, %.1f%% clear)\n", KindName(kind),
                100 * shares.opaque, 100 * shares.rim, 100 * shares.clear);
    std::printf("%-13s %-11s %5s", "stack", "mode", "size");
    for (int c = 0; c < columns; ++c) {
        std::printf(" %8s %9s", c == 0 ? "fast" : ("obj" + std::to_string(c)).c_str(), "x/512");
    }
    std::printf(" %8s %11s\n", "pixman", "pixman/fast");
}

}  // namespace
}  // namespace pixcomp::bench

int main(int argc, char** argv) {
    using namespace pixcomp::bench;
    const int blocks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
    std::vector<std::string> objects{PIXCOMP_FAST_LIBRARY};
    for (int a = 2; a < argc; ++a) objects.push_back(argv[a]);
    const int columns = int(objects.size());

    std::printf("ns per layer-pixel, %d-layer stacks, best of %d blocks with the sizes in turn\n",
                kLayers, blocks);
    std::printf("columns: fast = %s", objects[0].c_str());
    for (int c = 1; c < columns; ++c) std::printf(", object %d = %s", c, objects[c].c_str());
    std::printf("\n");

    for (StackKind kind : kStackKinds) {
        std::vector<Stack> stacks;
        std::vector<std::unique_ptr<PixmanStack>> pixmanStacks;
        for (int size : kSizes) {
            stacks.push_back(MakeStack(kind, kLayers, size, 1234));
            pixmanStacks.push_back(std::make_unique<PixmanStack>(stacks.back()));
        }
        PrintHeading(kind, stacks[0], columns);
        for (int mode = 0; mode < BlendModes_Count; ++mode) {
            const bool withPixman =
                PixmanAvailable() && (mode == BlendModes_Normal || mode == BlendModes_Addition);
            // best[c][s]: object c at size s; the last column is pixman.
            std::vector<std::vector<double>> best(columns + 1,
                                                  std::vector<double>(kSizeCount, 1e30));
            for (int block = 0; block < blocks; ++block) {
                for (int s = 0; s < kSizeCount; ++s) {
                    const Stack& stack = stacks[s];
                    const int merges = MergesPerBlock(kSizes[s]);
                    for (int c = 0; c < columns; ++c) {
                        StackMerge merge(LoadedLibrary(objects[c]), stack,
                                         std::vector<BlendModes>(kLayers, BlendModes(mode)));
                        const double ns = BlockNs(stack, merges, [&] {
                            ::NativeArray canvas = merge.Merge();
                            pixcomp::host::Host::Instance().Dispose(canvas);
                        });
                        best[c][s] = std::min(best[c][s], ns);
                    }
                    if (withPixman) {
                        PixmanStack& pixman = *pixmanStacks[s];
                        const double ns = BlockNs(stack, merges, [&] { pixman.Composite(mode); });
                        best[columns][s] = std::min(best[columns][s], ns);
                    }
                }
            }
            for (int s = 0; s < kSizeCount; ++s) {
                std::printf("%-13s %-11s %5d", KindName(kind), kModeNames[mode], kSizes[s]);
                for (int c = 0; c < columns; ++c) {
                    std::printf(" %8.3f %8.2fx", best[c][s], best[c][s] / best[c][0]);
                }
                if (withPixman) {
                    std::printf(" %8.3f %10.2fx\n", best[columns][s],
                                best[columns][s] / best[0][s]);
                } else {
                    std::printf(" %8s %11s\n", "-", "-");
                }
            }
            std::fflush(stdout);
        }
    }
    return 0;
}

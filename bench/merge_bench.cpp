// Merge throughput through the exported entry and the reference host, as an editor calls it: the
// plain object (fast path compiled out), the fast object and, in the same run, pixman's nearest
// operators on the same stacks (premultiplied outside the timed region). Prints a table per stack
// kind with its alpha shares: ns per layer-pixel, the ratios fast/plain and fast/pixman per mode,
// and for the canvases that outgrow the caches (16 layers of 1024 x 1024 and 2048 x 2048) the fast
// figure over its 512 x 512 one. Sprite stacks also run at 4 and 64 layers of 512 x 512, the depths
// at which later opaque layers hide about 37% and 95% of the layer-pixels (occlusion_census).
// The shapes of one mode run one after the other, so that their ratios come from one stretch of
// the machine's load.
//
// Usage: merge_bench [benchmark flags] [other object]. Another object (the library built from an
// earlier commit, or with one lane family) is measured right after the fast object on every stack,
// in a column of its own beside its ratio other/fast, for a same-run comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FigureReporter.h"
#include "MergeCall.h"
#include "PixmanReference.h"
#include "Stacks.h"
#include "pixcomp/abi.h"
#include "pixcomp/host.h"

namespace pixcomp::bench {
namespace {

#define PIXCOMP_BENCH_MODE_NAME(name, value) #name,
const char* const kModeNames[BlendModes_Count] = {PIXCOMP_BLEND_MODES(PIXCOMP_BENCH_MODE_NAME)};
#undef PIXCOMP_BENCH_MODE_NAME
constexpr int kMixed = -1;  // every layer its own mode, cycling through all nineteen

std::string ModeName(int mode) { return mode == kMixed ? "mixed" : kModeNames[mode]; }

struct Shape {
    int count, size;
};
constexpr Shape kBase{16, 512};
constexpr Shape kShapes[] = {kBase, {16, 1024}, {16, 2048}, {64, 64}};
constexpr Shape kSpriteShapes[] = {{4, 512}, kBase, {64, 512}, {16, 1024}, {16, 2048}};

std::vector<Shape> ShapesOf(StackKind kind) {
    if (kind == StackKind::Sprites) return {std::begin(kSpriteShapes), std::end(kSpriteShapes)};
    return {std::begin(kShapes), std::end(kShapes)};
}
// The plain object at 2048 x 2048 would take seconds per merge.
constexpr int kLargestPlainSize = 1024;

std::string ShapeName(Shape shape) {
    return std::to_string(shape.count) + "x" + std::to_string(shape.size) + "x" +
           std::to_string(shape.size);
}

const Stack& CachedStack(StackKind kind, Shape shape) {
    static std::map<std::string, std::unique_ptr<Stack>> stacks;
    const std::string key = std::string(KindName(kind)) + ShapeName(shape);
    auto& slot = stacks[key];
    if (!slot) slot = std::make_unique<Stack>(MakeStack(kind, shape.count, shape.size, 1234));
    return *slot;
}

void MergeBenchmark(benchmark::State& state, const char* libraryPath, StackKind kind, Shape shape,
                    int mode) {
    const Stack& stack = CachedStack(kind, shape);
    std::vector<BlendModes> modes;
    for (size_t i = 0; i < stack.layers.size(); ++i) {
        modes.push_back(mode == kMixed ? BlendModes(i % BlendModes_Count) : BlendModes(mode));
    }
    StackMerge merge(LoadedLibrary(libraryPath), stack, std::move(modes));
    for (auto _ : state) {
        ::NativeArray canvas = merge.Merge();
        benchmark::DoNotOptimize(canvas.buffer);
        state.PauseTiming();
        host::Host::Instance().Dispose(canvas);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * stack.layerPixels);
}

void PixmanBenchmark(benchmark::State& state, StackKind kind, Shape shape, int mode) {
    const Stack& stack = CachedStack(kind, shape);
    PixmanStack pixman(stack);
    for (auto _ : state) {
        pixman.Composite(mode);
        benchmark::DoNotOptimize(pixman.Canvas());
    }
    state.SetItemsProcessed(state.iterations() * stack.layerPixels);
}

// The other object to measure beside the fast one, if any.
std::string& OtherLibrary() {
    static std::string path;
    return path;
}

// Prints the comparison table of ns per layer-pixel at the end.
class TableReporter : public FigureReporter {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nns per layer-pixel (lower is better)\n");
        for (StackKind kind : kStackKinds) {
            if (!Ran(kind)) continue;
            const AlphaShares shares = SharesOf(CachedStack(kind, kBase));
            std::printf("\n%s stacks (%s: %.1f%% opaque, %.1f%% rim, %.1f%% clear)\n",
                        KindName(kind), ShapeName(kBase).c_str(), 100 * shares.opaque,
                        100 * shares.rim, 100 * shares.clear);
            std::printf("%-13s %-15s %-11s %8s %8s %8s %11s %12s %9s", "stack", "shape", "mode",
                        "plain", "fast", "pixman", "plain/fast", "pixman/fast", "fast/512");
            if (!OtherLibrary().empty()) std::printf(" %8s %11s", "other", "other/fast");
            std::printf("\n");
            for (Shape shape : ShapesOf(kind)) {
                for (int mode = kMixed; mode < BlendModes_Count; ++mode) {
                    const std::string stem = Stem(kind, shape, mode);
                    const auto plain = Figure("plain/" + stem), fast = Figure("fast/" + stem),
                               pixman = Figure("pixman/" + stem);
                    if (!fast) continue;
                    const bool grown = shape.count == kBase.count && shape.size > kBase.size;
                    const auto base =
                        grown ? Figure("fast/" + Stem(kind, kBase, mode)) : std::optional<double>();
                    std::printf("%-13s %-15s %-11s %8s %8.3f %8s %11s %12s %9s", KindName(kind),
                                ShapeName(shape).c_str(), ModeName(mode).c_str(),
                                Format(plain).c_str(), *fast, Format(pixman).c_str(),
                                Ratio(plain, fast).c_str(), Ratio(pixman, fast).c_str(),
                                Ratio(fast, base).c_str());
                    if (!OtherLibrary().empty()) {
                        const auto other = Figure("other/" + stem);
                        std::printf(" %8s %11s", Format(other).c_str(), Ratio(other, fast).c_str());
                    }
                    std::printf("\n");
                }
            }
        }
    }

    static std::string Stem(StackKind kind, Shape shape, int mode) {
        return std::string(KindName(kind)) + "/" + ShapeName(shape) + "/" + ModeName(mode);
    }

  private:
    bool Ran(StackKind kind) const {
        for (Shape shape : ShapesOf(kind)) {
            for (int mode = kMixed; mode < BlendModes_Count; ++mode) {
                if (Figure("fast/" + Stem(kind, shape, mode))) return true;
            }
        }
        return false;
    }
    static std::string Format(std::optional<double> value) {
        if (!value) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", *value);
        return text;
    }
    static std::string Ratio(std::optional<double> slow, std::optional<double> fast) {
        if (!slow || !fast) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.2fx", *slow / *fast);
        return text;
    }
};

void RegisterAll() {
    for (StackKind kind : kStackKinds) {
        for (int mode = kMixed; mode < BlendModes_Count; ++mode) {
            for (Shape shape : ShapesOf(kind)) {
                const std::string stem = TableReporter::Stem(kind, shape, mode);
                if (shape.size <= kLargestPlainSize) {
                    benchmark::RegisterBenchmark(("plain/" + stem).c_str(), MergeBenchmark,
                                                 PIXCOMP_PLAIN_LIBRARY, kind, shape, mode)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
                }
                benchmark::RegisterBenchmark(("fast/" + stem).c_str(), MergeBenchmark,
                                             PIXCOMP_FAST_LIBRARY, kind, shape, mode)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
                if (!OtherLibrary().empty()) {
                    benchmark::RegisterBenchmark(("other/" + stem).c_str(), MergeBenchmark,
                                                 OtherLibrary().c_str(), kind, shape, mode)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
                }
                if (PixmanHasOperator(mode)) {
                    benchmark::RegisterBenchmark(("pixman/" + stem).c_str(), PixmanBenchmark, kind,
                                                 shape, mode)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
                }
            }
        }
    }
}

}  // namespace
}  // namespace pixcomp::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc > 1) pixcomp::bench::OtherLibrary() = argv[1];
    pixcomp::bench::RegisterAll();
    if (!pixcomp::bench::PixmanAvailable()) {
        std::printf("pixman not available at build time: its columns are left out\n");
    }
    pixcomp::bench::TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

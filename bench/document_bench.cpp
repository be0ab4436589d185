// The importer's real workload as one figure: a document of 48 frames, each 10 layers of 256 x 256
// pixel art over an opaque backdrop, most layers Normal, a few Multiply, Screen, Overlay and
// Addition, two per frame faded with AddOpacity before the merge. Prints the whole-document time
// of the plain object, the fast object and pixman's nearest operators on the same layers (for
// pixman the faded layers are faded and premultiplied beforehand, outside the timed part).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "MergeCall.h"
#include "PixmanReference.h"

namespace pixcomp::bench {
namespace {

constexpr int kFrames = 48, kLayers = 10, kSize = 256;
constexpr std::array<BlendModes, kLayers> kModes = {
    BlendModes_Normal, BlendModes_Normal,  BlendModes_Normal, BlendModes_Multiply,
    BlendModes_Normal, BlendModes_Screen,  BlendModes_Normal, BlendModes_Overlay,
    BlendModes_Normal, BlendModes_Addition};
// Layer index -> opacity for the faded layers of every frame.
const std::map<int, float> kFaded = {{2, 0.5f}, {6, 0.75f}};

struct Frame {
    Stack stack;     // the layers as the merge reads them (faded ones refreshed before each run)
    Stack original;  // as imported, before AddOpacity
};

Stack FrameLayers(int frame) {
    Stack stack = MakeStack(StackKind::PixelArt, kLayers, kSize, 5000 + uint32_t(frame));
    for (Color32& pixel : stack.layers[0].pixels) pixel = Color32{40, 60, 90, 255};
    return stack;
}

std::vector<Frame>& Document() {
    static std::vector<Frame> frames = [] {
        std::vector<Frame> made;
        for (int f = 0; f < kFrames; ++f) made.push_back({FrameLayers(f), FrameLayers(f)});
        return made;
    }();
    return frames;
}

void Fade(host::Library& library, Layer& layer, float opacity) {
    auto addOpacity = library.Entry<PixcompAddOpacityFn>(PIXCOMP_ID_TextureTasks_AddOpacity);
    ::NativeArray view =
        host::Host::Instance().View(layer.pixels.data(), int32_t(layer.pixels.size()));
    addOpacity(&view, opacity);
}

void Restore(Frame& frame) {
    for (const auto& [index, opacity] : kFaded) {
        frame.stack.layers[index].pixels = frame.original.layers[index].pixels;
    }
}

void DocumentBenchmark(benchmark::State& state, const char* libraryPath) {
    host::Library& library = LoadedLibrary(libraryPath);
    std::vector<Frame>& frames = Document();
    std::vector<std::unique_ptr<StackMerge>> merges;
    for (Frame& frame : frames) {
        merges.push_back(std::make_unique<StackMerge>(
            library, frame.stack, std::vector<BlendModes>(kModes.begin(), kModes.end())));
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (Frame& frame : frames) Restore(frame);
        state.ResumeTiming();
        for (size_t f = 0; f < frames.size(); ++f) {
            for (const auto& [index, opacity] : kFaded) {
                Fade(library, frames[f].stack.layers[index], opacity);
            }
            ::NativeArray canvas = merges[f]->Merge();
            benchmark::DoNotOptimize(canvas.buffer);
            host::Host::Instance().Dispose(canvas);
        }
    }
}

void PixmanDocumentBenchmark(benchmark::State& state) {
    std::vector<Frame>& frames = Document();
    host::Library& library = LoadedLibrary(PIXCOMP_FAST_LIBRARY);
    std::vector<std::unique_ptr<PixmanStack>> stacks;
    for (Frame& frame : frames) {
        Restore(frame);
        for (const auto& [index, opacity] : kFaded) {
            Fade(library, frame.stack.layers[index], opacity);
        }
        stacks.push_back(std::make_unique<PixmanStack>(frame.stack));
    }
    const std::vector<int> modes(kModes.begin(), kModes.end());
    for (auto _ : state) {
        for (auto& stack : stacks) {
            stack->Composite(modes);
            benchmark::DoNotOptimize(stack->Canvas());
        }
    }
}

// Prints the document figures and their ratios after the runs.
class DocumentReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            std::string name = run.benchmark_name();
            name = name.substr(0, name.find('/'));
            milliseconds_[name] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nDocument of %d frames x %d layers of %d x %d: ms per document\n", kFrames,
                    kLayers, kSize, kSize);
        const auto fast = Find("fast");
        for (const char* name : {"plain", "fast", "pixman"}) {
            const auto figure = Find(name);
            if (!figure) continue;
            std::printf("%-7s %9.2f ms", name, *figure);
            if (fast) std::printf("   %.2fx the fast time", *figure / *fast);
            std::printf("\n");
        }
    }

  private:
    std::optional<double> Find(const std::string& name) const {
        const auto found = milliseconds_.find(name);
        if (found == milliseconds_.end()) return std::nullopt;
        return found->second;
    }
    std::map<std::string, double> milliseconds_;
};

}  // namespace
}  // namespace pixcomp::bench

int main(int argc, char** argv) {
    using namespace pixcomp::bench;
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("plain", DocumentBenchmark, PIXCOMP_PLAIN_LIBRARY)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("fast", DocumentBenchmark, PIXCOMP_FAST_LIBRARY)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (PixmanAvailable()) {
        benchmark::RegisterBenchmark("pixman", PixmanDocumentBenchmark)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    DocumentReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

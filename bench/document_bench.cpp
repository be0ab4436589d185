// The importer's real workload as one figure per document: 48 frames, each 10 layers of 256 x 256
// pixel art over an opaque backdrop, most layers Normal, a few Multiply, Screen, Overlay and
// Addition, two in every ten faded with AddOpacity before the merge; and the same mixture of modes
// over sprite stacks (harsher imports, see SpriteLayers.h) of 4, 16 and 64 layers of 512 x 512,
// with as many frames as keep each document near 32 M layer-pixels. Prints each document's time
// for the plain object, the fast object and pixman's nearest operators on the same layers (for
// pixman the faded layers are faded and premultiplied beforehand, outside the timed part), in ms
// and ns per layer-pixel.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MergeCall.h"
#include "PixmanReference.h"

namespace pixcomp::bench {
namespace {

// The modes of every ten layers, from the bottom.
constexpr std::array<BlendModes, 10> kModes = {
    BlendModes_Normal, BlendModes_Normal,  BlendModes_Normal, BlendModes_Multiply,
    BlendModes_Normal, BlendModes_Screen,  BlendModes_Normal, BlendModes_Overlay,
    BlendModes_Normal, BlendModes_Addition};
// Layer index within every ten -> opacity for the faded layers.
const std::map<int, float> kFaded = {{2, 0.5f}, {6, 0.75f}};

struct DocumentShape {
    StackKind kind;
    int frames, layers, size;

    std::string Name() const {
        return std::string(KindName(kind)) + "-" + std::to_string(layers) + "x" +
               std::to_string(size);
    }
    int64_t LayerPixels() const { return int64_t(frames) * layers * size * size; }
};
constexpr DocumentShape kDocuments[] = {{StackKind::PixelArt, 48, 10, 256},
                                        {StackKind::Sprites, 32, 4, 512},
                                        {StackKind::Sprites, 8, 16, 512},
                                        {StackKind::Sprites, 2, 64, 512}};

std::vector<BlendModes> ModesOf(int layers) {
    std::vector<BlendModes> modes;
    for (int i = 0; i < layers; ++i) modes.push_back(kModes[i % kModes.size()]);
    return modes;
}

std::optional<float> FadeOf(size_t layer) {
    const auto found = kFaded.find(int(layer % kModes.size()));
    if (found == kFaded.end()) return std::nullopt;
    return found->second;
}

struct Frame {
    Stack stack;  // the layers as the merge reads them (faded ones refreshed before each run)
    std::map<size_t, std::vector<Color32>> unfaded;  // the faded layers as imported
};

Frame MakeFrame(const DocumentShape& shape, int frame) {
    Frame made{MakeStack(shape.kind, shape.layers, shape.size, 5000 + uint32_t(frame)), {}};
    for (Color32& pixel : made.stack.layers[0].pixels) pixel = Color32{40, 60, 90, 255};
    for (size_t i = 0; i < made.stack.layers.size(); ++i) {
        if (FadeOf(i)) made.unfaded[i] = made.stack.layers[i].pixels;
    }
    return made;
}

std::vector<Frame>& Document(const DocumentShape& shape) {
    static std::map<std::string, std::unique_ptr<std::vector<Frame>>> documents;
    auto& slot = documents[shape.Name()];
    if (!slot) {
        slot = std::make_unique<std::vector<Frame>>();
        for (int f = 0; f < shape.frames; ++f) slot->push_back(MakeFrame(shape, f));
    }
    return *slot;
}

void Fade(host::Library& library, Layer& layer, float opacity) {
    auto addOpacity = library.Entry<PixcompAddOpacityFn>(PIXCOMP_ID_TextureTasks_AddOpacity);
    ::NativeArray view =
        host::Host::Instance().View(layer.pixels.data(), int32_t(layer.pixels.size()));
    addOpacity(&view, opacity);
}

void Restore(Frame& frame) {
    for (const auto& [index, pixels] : frame.unfaded) frame.stack.layers[index].pixels = pixels;
}

void FadeAll(host::Library& library, Frame& frame) {
    for (const auto& [index, pixels] : frame.unfaded) {
        Fade(library, frame.stack.layers[index], *FadeOf(index));
    }
}

void DocumentBenchmark(benchmark::State& state, const char* libraryPath, DocumentShape shape) {
    host::Library& library = LoadedLibrary(libraryPath);
    std::vector<Frame>& frames = Document(shape);
    std::vector<std::unique_ptr<StackMerge>> merges;
    for (Frame& frame : frames) {
        merges.push_back(std::make_unique<StackMerge>(library, frame.stack, ModesOf(shape.layers)));
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (Frame& frame : frames) Restore(frame);
        state.ResumeTiming();
        for (size_t f = 0; f < frames.size(); ++f) {
            FadeAll(library, frames[f]);
            ::NativeArray canvas = merges[f]->Merge();
            benchmark::DoNotOptimize(canvas.buffer);
            host::Host::Instance().Dispose(canvas);
        }
    }
}

void PixmanDocumentBenchmark(benchmark::State& state, DocumentShape shape) {
    std::vector<Frame>& frames = Document(shape);
    host::Library& library = LoadedLibrary(PIXCOMP_FAST_LIBRARY);
    std::vector<std::unique_ptr<PixmanStack>> stacks;
    for (Frame& frame : frames) {
        Restore(frame);
        FadeAll(library, frame);
        stacks.push_back(std::make_unique<PixmanStack>(frame.stack));
    }
    const std::vector<BlendModes> layerModes = ModesOf(shape.layers);
    const std::vector<int> modes(layerModes.begin(), layerModes.end());
    for (auto _ : state) {
        for (auto& stack : stacks) {
            stack->Composite(modes);
            benchmark::DoNotOptimize(stack->Canvas());
        }
    }
}

// Prints each document's figures and their ratios after the runs.
class DocumentReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            std::string name = run.benchmark_name();
            name = name.substr(0, name.rfind("/real_time"));
            milliseconds_[name] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const DocumentShape& shape : kDocuments) {
            const std::string document = shape.Name();
            const auto fast = Find("fast/" + document);
            if (!fast) continue;
            std::printf("\nDocument %s: %d frames x %d layers of %d x %d\n", document.c_str(),
                        shape.frames, shape.layers, shape.size, shape.size);
            for (const char* name : {"plain", "fast", "pixman"}) {
                const auto figure = Find(std::string(name) + "/" + document);
                if (!figure) continue;
                std::printf("%-7s %9.2f ms %7.3f ns/layer-pixel   %.2fx the fast time\n", name,
                            *figure, *figure * 1e6 / double(shape.LayerPixels()), *figure / *fast);
            }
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
    for (const DocumentShape& shape : kDocuments) {
        const std::string document = shape.Name();
        benchmark::RegisterBenchmark(("plain/" + document).c_str(), DocumentBenchmark,
                                     PIXCOMP_PLAIN_LIBRARY, shape)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("fast/" + document).c_str(), DocumentBenchmark,
                                     PIXCOMP_FAST_LIBRARY, shape)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        if (PixmanAvailable()) {
            benchmark::RegisterBenchmark(("pixman/" + document).c_str(), PixmanDocumentBenchmark,
                                         shape)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    DocumentReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

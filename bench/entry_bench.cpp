// What the floating-point guard of the entries costs: per-pixel entries (ns per call) and the
// merge of a mixed-mode stack (ns per layer-pixel), called from the default state and from a
// thread with flush-to-zero and denormals-are-zero set, as audio and physics threads run. The
// guard reads MXCSR once per call and writes it only when the caller's control bits differ; the
// entries that run no float instruction (MultiplyUnsignedByte and FitRectInsideRect here) have
// none; DivideChannel takes its quotient in float and keeps it.
//
// PIXCOMP_BASELINE_LIBRARY may name another build of the library (one without the guard, say) to
// measure beside the shipped one in the same run; the table then gives both and their ratio.
#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "FigureReporter.h"
#include "MergeCall.h"
#include "Stacks.h"
#include "pixcomp/abi.h"
#include "pixcomp/host.h"

namespace pixcomp::bench {
namespace {

struct CallerState {
    const char* name;
    uint32_t mxcsr;
};
// Both states leave every exception masked, so an object without the guard survives them too.
constexpr CallerState kStates[] = {
    {"default", PIXCOMP_MXCSR_DEFAULT_STATE},
    {"ftz+daz",
     PIXCOMP_MXCSR_DEFAULT_STATE | PIXCOMP_MXCSR_FLUSH_TO_ZERO | PIXCOMP_MXCSR_DENORMALS_ARE_ZERO}};

// Sets the caller's state around the timed calls alone; the benchmark's own arithmetic stays in
// the default one.
class CallerScope {
  public:
    explicit CallerScope(uint32_t mxcsr) : own_(_mm_getcsr()) { _mm_setcsr(mxcsr); }
    ~CallerScope() { _mm_setcsr(own_); }
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

  private:
    uint32_t own_;
};

constexpr int kBatch = 1024;

struct PixelPairs {
    std::vector<Color32> prev, in, out;
    std::vector<float> r, g, b;
    PixelPairs() : prev(kBatch), in(kBatch), out(kBatch), r(kBatch), g(kBatch), b(kBatch) {
        std::mt19937 random(99);
        for (int i = 0; i < kBatch; ++i) {
            prev[i] = RandomPixel(random);
            in[i] = RandomPixel(random);
            r[i] = float(random() % 256) / 255.0f;
            g[i] = float(random() % 256) / 255.0f;
            b[i] = float(random() % 256) / 255.0f;
        }
    }
};

const PixelPairs& Pairs() {
    static const PixelPairs pairs;
    return pairs;
}

void BlendBenchmark(benchmark::State& state, std::string path, const char* id, uint32_t mxcsr) {
    const auto blend = LoadedLibrary(path).Entry<PixcompBlendFn>(id);
    PixelPairs pairs = Pairs();
    for (auto _ : state) {
        CallerScope scope(mxcsr);
        for (int i = 0; i < kBatch; ++i) blend(&pairs.prev[i], &pairs.in[i], &pairs.out[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void LuminosityBenchmark(benchmark::State& state, std::string path, const char* id,
                         uint32_t mxcsr) {
    const auto getLuminosity = LoadedLibrary(path).Entry<PixcompFloat3Fn>(id);
    const PixelPairs& pairs = Pairs();
    for (auto _ : state) {
        CallerScope scope(mxcsr);
        for (int i = 0; i < kBatch; ++i) {
            benchmark::DoNotOptimize(getLuminosity(pairs.r[i], pairs.g[i], pairs.b[i]));
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void ByteBenchmark(benchmark::State& state, std::string path, const char* id, uint32_t mxcsr) {
    const auto helper = LoadedLibrary(path).Entry<PixcompByteFn>(id);
    const PixelPairs& pairs = Pairs();
    for (auto _ : state) {
        CallerScope scope(mxcsr);
        for (int i = 0; i < kBatch; ++i) {
            benchmark::DoNotOptimize(helper(pairs.prev[i].r, pairs.in[i].g));
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Grows a rectangle by a list of others, one call each, as a host covering its layers would.
void RectBenchmark(benchmark::State& state, std::string path, const char* id, uint32_t mxcsr) {
    const auto fit = LoadedLibrary(path).Entry<PixcompFitRectInsideRectFn>(id);
    std::vector<RectInt> rects(kBatch);
    std::mt19937 random(7);
    for (RectInt& rect : rects) {
        rect = {int32_t(random() % 512) - 256, int32_t(random() % 512) - 256,
                int32_t(random() % 64), int32_t(random() % 64)};
    }
    for (auto _ : state) {
        RectInt cover = rects[0];
        {
            CallerScope scope(mxcsr);
            for (int i = 0; i < kBatch; ++i) fit(&cover, &rects[i]);
        }
        benchmark::DoNotOptimize(cover);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Sixteen 256 x 256 layers cycling through all nineteen modes.
void MergeBenchmark(benchmark::State& state, std::string path, StackKind kind, uint32_t mxcsr) {
    static std::map<StackKind, Stack> stacks;
    if (!stacks.count(kind)) stacks.emplace(kind, MakeStack(kind, 16, 256, 1234));
    const Stack& stack = stacks.at(kind);
    std::vector<BlendModes> modes;
    for (size_t i = 0; i < stack.layers.size(); ++i)
        modes.push_back(BlendModes(i % BlendModes_Count));
    StackMerge merge(LoadedLibrary(path), stack, std::move(modes));
    for (auto _ : state) {
        ::NativeArray canvas;
        {
            CallerScope scope(mxcsr);
            canvas = merge.Merge();
        }
        benchmark::DoNotOptimize(canvas.buffer);
        state.PauseTiming();
        host::Host::Instance().Dispose(canvas);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * stack.layerPixels);
}

struct Subject {
    std::string name;  // the row of the table
    std::function<void(benchmark::State&, std::string, uint32_t)> run;
};

std::vector<Subject> Subjects() {
    using namespace std::placeholders;
    std::vector<Subject> subjects;
    for (auto [name, id] : {std::pair{"Normal", PIXCOMP_ID_PixelBlends_Normal},
                            std::pair{"Multiply", PIXCOMP_ID_PixelBlends_Multiply},
                            std::pair{"SoftLight", PIXCOMP_ID_PixelBlends_SoftLight},
                            std::pair{"Hue", PIXCOMP_ID_PixelBlends_Hue},
                            std::pair{"Luminosity", PIXCOMP_ID_PixelBlends_Luminosity}}) {
        subjects.push_back({name, std::bind(BlendBenchmark, _1, _2, id, _3)});
    }
    subjects.push_back({"GetLuminosity", std::bind(LuminosityBenchmark, _1, _2,
                                                   PIXCOMP_ID_PixelBlends_GetLuminosity, _3)});
    subjects.push_back({"DivideChannel", std::bind(ByteBenchmark, _1, _2,
                                                   PIXCOMP_ID_PixelBlends_DivideChannel, _3)});
    subjects.push_back(
        {"MultiplyUnsignedByte",
         std::bind(ByteBenchmark, _1, _2, PIXCOMP_ID_PixelBlends_MultiplyUnsignedByte, _3)});
    subjects.push_back(
        {"FitRectInsideRect",
         std::bind(RectBenchmark, _1, _2, PIXCOMP_ID_TextureTasks_FitRectInsideRect, _3)});
    subjects.push_back(
        {"merge pixel-art", std::bind(MergeBenchmark, _1, _2, StackKind::PixelArt, _3)});
    subjects.push_back(
        {"merge random-alpha", std::bind(MergeBenchmark, _1, _2, StackKind::RandomAlpha, _3)});
    return subjects;
}

// Prints one table of ns per item at the end.
class TableReporter : public FigureReporter {
  public:
    explicit TableReporter(bool withBaseline) : withBaseline_(withBaseline) {}

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nns per call (entries) or per layer-pixel (merge), lower is better\n");
        std::printf("%-22s %-8s %10s %10s %8s\n", "subject", "state", "baseline", "shipped",
                    "ratio");
        for (const Subject& subject : Subjects()) {
            for (const CallerState& caller : kStates) {
                const std::string stem = subject.name + "/" + caller.name;
                const auto shipped = Figure("shipped/" + stem);
                const auto baseline = Figure("baseline/" + stem);
                if (!shipped) continue;
                char base[32] = "-", ratio[32] = "-";
                if (baseline) {
                    std::snprintf(base, sizeof base, "%.3f", *baseline);
                    std::snprintf(ratio, sizeof ratio, "%.2fx", *shipped / *baseline);
                }
                std::printf("%-22s %-8s %10s %10.3f %8s\n", subject.name.c_str(), caller.name,
                            withBaseline_ ? base : "-", *shipped, ratio);
            }
        }
    }

  private:
    bool withBaseline_;
};

void RegisterAll(const char* baseline) {
    std::vector<std::pair<std::string, std::string>> objects = {{"shipped", PIXCOMP_LIBRARY}};
    if (baseline != nullptr) objects.emplace_back("baseline", baseline);
    for (const Subject& subject : Subjects()) {
        for (const CallerState& caller : kStates) {
            // Baseline and shipped side by side, so that the machine's drift hits both alike.
            for (const auto& [role, path] : objects) {
                const std::string name = role + "/" + subject.name + "/" + caller.name;
                benchmark::RegisterBenchmark(name.c_str(), [run = subject.run, path = path,
                                                            mxcsr = caller.mxcsr](
                                                               benchmark::State& state) {
                    run(state, path, mxcsr);
                })->UseRealTime();
            }
        }
    }
}

}  // namespace
}  // namespace pixcomp::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* baseline = std::getenv("PIXCOMP_BASELINE_LIBRARY");
    pixcomp::bench::RegisterAll(baseline);
    pixcomp::bench::TableReporter reporter(baseline != nullptr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

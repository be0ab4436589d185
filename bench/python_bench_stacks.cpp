// The C++ side of bench/python_bench.py: the merge benchmarks' stacks (16 layers of 512 x 512,
// seed 1234, as merge_bench makes them) written out for Python to read, and the same merge timed
// through the reference host, every layer in one mode, the best of a number of runs.
//   python_bench_stacks write DIR           DIR/KIND.raw: 16 layers, rows from the top, RGBA
//   python_bench_stacks time KIND RUNS [MODE]   "MODE NS_PER_LAYER_PIXEL" for MODE, or each of
//                                               the 19 modes
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MergeCall.h"
#include "Stacks.h"

namespace {

using namespace pixcomp;
using namespace pixcomp::bench;

constexpr int kLayers = 16;
constexpr int kSize = 512;
constexpr uint32_t kSeed = 1234;

bool KindNamed(const std::string& name, StackKind& kind) {
    for (StackKind candidate : kStackKinds) {
        if (name == KindName(candidate)) {
            kind = candidate;
            return true;
        }
    }
    return false;
}

int Write(const std::string& folder) {
    for (StackKind kind : kStackKinds) {
        const Stack stack = MakeStack(kind, kLayers, kSize, kSeed);
        const std::string path = folder + "/" + KindName(kind) + ".raw";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) return std::perror(path.c_str()), 1;
        for (const Layer& layer : stack.layers) {
            std::fwrite(layer.pixels.data(), sizeof(Color32), layer.pixels.size(), file);
        }
        if (std::fclose(file) != 0) return std::perror(path.c_str()), 1;
    }
    return 0;
}

int Time(StackKind kind, int runs, int only) {
    const Stack stack = MakeStack(kind, kLayers, kSize, kSeed);
    host::Library& library = LoadedLibrary(PIXCOMP_FAST_LIBRARY);
    for (int mode = 0; mode < BlendModes_Count; ++mode) {
        if (only >= 0 && mode != only) continue;
        StackMerge merge(library, stack, std::vector<BlendModes>(kLayers, BlendModes(mode)));
        double best = 1e300;
        for (int run = 0; run < runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            NativeArray canvas = merge.Merge();
            const std::chrono::duration<double, std::nano> took =
                std::chrono::steady_clock::now() - start;
            host::Host::Instance().Dispose(canvas);
            best = std::min(best, took.count());
        }
        std::printf("%d %.4f\n", mode, best / double(stack.layerPixels));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    StackKind kind{};
    if (argc == 3 && std::strcmp(argv[1], "write") == 0) return Write(argv[2]);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "time") == 0 && KindNamed(argv[2], kind)) {
        return Time(kind, std::max(1, std::atoi(argv[3])), argc == 5 ? std::atoi(argv[4]) : -1);
    }
    std::fprintf(stderr, "usage: %s write DIR | time KIND RUNS [MODE]\n", argv[0]);
    return 2;
}

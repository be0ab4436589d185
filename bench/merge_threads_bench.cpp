// Scaling with threads: N threads each merge their own stack through one loaded object, as a host
// that merges the frames of a document on all its cores. Prints layer-pixels per second and the
// efficiency against N times the one-thread figure, at 1, 2, 4, 8 and all the cores this process
// may run on, and the memory bandwidth that N threads reach reading a stream each. A 512 x 512
// canvas (1 MB) stays in the caches while its 16 layers (16 MB) stream from memory, 4 bytes per
// layer-pixel, so that bandwidth / 4 bounds the merge's layer-pixels per second. A 2048 x 2048
// canvas (16 MB, 256 MB of layers per thread) fits in no core's cache: the merge keeps one band
// of it in cache while the layers pass, and its canvas adds a clearing write and one read and
// write per merge, 12 bytes per pixel of canvas, 0.75 per layer-pixel of a 16-layer stack.
#include <immintrin.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "MergeCall.h"

namespace pixcomp::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLayers = 16;
constexpr int kSizes[] = {512, 2048};

int UsableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return int(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

// Starts `threads` workers together and returns the wall time until the last one is done.
template <class Work>
double RunTogether(int threads, Work work) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            auto task = work(t);  // set-up outside the timed part
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            task();
        });
    }
    while (ready.load() < threads) std::this_thread::yield();
    const Clock::time_point start = Clock::now();
    go = true;
    for (auto& worker : workers) worker.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Layer-pixels per second of `threads` threads, each merging its own stack `merges` times.
double MergeThroughput(const std::vector<Stack>& stacks, int threads, int merges) {
    host::Library& library = LoadedLibrary(PIXCOMP_FAST_LIBRARY);
    const double seconds = RunTogether(threads, [&](int t) {
        auto merge = std::make_shared<StackMerge>(
            library, stacks[t], std::vector<BlendModes>(kLayers, BlendModes_Normal));
        return [merge, merges] {
            for (int m = 0; m < merges; ++m) {
                ::NativeArray canvas = merge->Merge();
                host::Host::Instance().Dispose(canvas);
            }
        };
    });
    return double(threads) * merges * stacks[0].layerPixels / seconds;
}

// Bytes per second that `threads` threads read, each summing its own 64 MB buffer.
constexpr size_t kStreamWords = size_t(64) << 20 >> 3;

// The sum of the words, 32 bytes per load and four independent sums, so that memory and not the
// adds sets the pace, as in the merge's eight-pixel loads.
[[gnu::target("avx2")]] uint64_t SumWords(const std::vector<uint64_t>& words) {
    __m256i sums[4] = {};
    const auto* lanes = reinterpret_cast<const __m256i*>(words.data());
    for (size_t i = 0; i + 4 <= words.size() / 4; i += 4) {
        for (int j = 0; j < 4; ++j)
            sums[j] = _mm256_add_epi64(sums[j], _mm256_loadu_si256(lanes + i + j));
    }
    alignas(32) uint64_t total[4];
    _mm256_store_si256(
        reinterpret_cast<__m256i*>(total),
        _mm256_add_epi64(_mm256_add_epi64(sums[0], sums[1]), _mm256_add_epi64(sums[2], sums[3])));
    return total[0] + total[1] + total[2] + total[3];
}
constexpr int kStreamPasses = 4;

double ReadBandwidth(int threads) {
    const double seconds = RunTogether(threads, [](int) {
        auto buffer = std::make_shared<std::vector<uint64_t>>(kStreamWords, 1);
        return [buffer] {
            volatile uint64_t sink = 0;
            for (int pass = 0; pass < kStreamPasses; ++pass) sink = sink + SumWords(*buffer);
        };
    });
    return double(threads) * kStreamPasses * kStreamWords * sizeof(uint64_t) / seconds;
}

void PrintScaling(StackKind kind, int size, const std::vector<int>& counts) {
    std::vector<Stack> stacks;
    for (int t = 0; t < counts.back(); ++t) {
        stacks.push_back(MakeStack(kind, kLayers, size, 1234 + uint32_t(t)));
    }
    // About the same layer-pixels per thread at every size.
    const int scale = (size / 512) * (size / 512);
    const int merges = std::max(2, (kind == StackKind::PixelArt ? 40 : 15) / scale);
    double single = 0;
    for (int threads : counts) {
        const double throughput = MergeThroughput(stacks, threads, merges);
        if (threads == 1) single = throughput;
        std::printf("%-13s %7d %12.0f %12.3f %10.2f\n", KindName(kind), threads, throughput / 1e6,
                    1e9 * threads / throughput, throughput / (single * threads));
    }
}

}  // namespace
}  // namespace pixcomp::bench

int main() {
    using namespace pixcomp::bench;
    const int cores = UsableCores();
    std::vector<int> counts;
    for (int n : {1, 2, 4, 8}) {
        if (n < cores) counts.push_back(n);
    }
    counts.push_back(cores);
    // The stream first: after gigabytes of stacks have been freed it reads several times slower at
    // eight threads than on a fresh process, so late figures would understate the bound.
    std::vector<double> bandwidths;
    for (int threads : counts) bandwidths.push_back(ReadBandwidth(threads));
    for (int size : kSizes) {
        std::printf("Merge of %d x %d x %d stacks (Normal), each thread its own stack\n", kLayers,
                    size, size);
        std::printf("%-13s %7s %12s %12s %10s\n", "stack", "threads", "Mpx/s", "ns/px/thread",
                    "efficiency");
        for (StackKind kind : {StackKind::PixelArt, StackKind::RandomAlpha}) {
            PrintScaling(kind, size, counts);
        }
        std::printf("\n");
    }
    std::printf("Memory read stream, 64 MB per thread; bound = layer-pixels of 4 bytes\n");
    std::printf("%7s %10s %14s\n", "threads", "GB/s", "bound Mpx/s");
    for (size_t c = 0; c < counts.size(); ++c) {
        std::printf("%7d %10.1f %14.0f\n", counts[c], bandwidths[c] / 1e9, bandwidths[c] / 4 / 1e6);
    }
    return 0;
}

// A painting's flatten, end to end: an OpenRaster document of 32 layers of 1024 x 1024 sprite
// tiles (SpriteLayers.h), each layer a PNG stored in the archive uncompressed, written from
// generated layers. Prints the time of each stage in the process (decoding every layer, the
// merge, writing the result) and of `pixcomp merge` run as a child, with its peak memory; the
// figures are best of a few runs. Pin it with taskset: the child inherits the affinity.
// Usage: flatten_bench [DIRECTORY]   (where the document is written; default a temporary folder)
#include <pixcomp/documents/Archive.h>
#include <pixcomp/documents/Flatten.h>
#include <pixcomp/documents/OpenRaster.h>
#include <pixcomp/documents/Png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../fuzz/ArchiveRecords.h"
#include "PixcompLibrary.h"
#include "Stacks.h"

namespace pixcomp::bench {
namespace {

constexpr int kLayers = 32;
constexpr int kSize = 1024;
constexpr int kRuns = 3;

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The best of kRuns runs of `stage`, in ms.
double Best(const std::function<void()>& stage) {
    double best = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        stage();
        best = std::min(best, Milliseconds(Clock::now() - start));
    }
    return best;
}

// Painted tiles rather than flat sprites: every fourth band of 64 rows is left clear, which
// brings the opaque share near a real tile sheet's, and the painted pixels carry a shading of a
// few levels that a tile's texture has, so the layers compress as painted layers do.
constexpr int kClearBand = 64;
constexpr uint32_t kShadeLevels = 12;

uint8_t Shaded(uint8_t channel, uint32_t hash) {
    return uint8_t(
        std::clamp(int(channel) + int(hash % kShadeLevels) - int(kShadeLevels / 2), 0, 255));
}

documents::Image TileOf(const Layer& layer, int index) {
    documents::Image image{kSize, kSize, layer.pixels};
    for (int row = 0; row < kSize; ++row) {
        for (int column = 0; column < kSize; ++column) {
            Color32& pixel = image.At(column, row);
            if ((row / kClearBand) % 4 == 3) pixel = Color32{0, 0, 0, 0};
            if (pixel.a == 0) continue;
            uint32_t hash =
                uint32_t(column * 73856093) ^ uint32_t(row * 19349663) ^ uint32_t(index * 83492791);
            hash *= 2654435761u;
            pixel = {Shaded(pixel.r, hash >> 8), Shaded(pixel.g, hash >> 16),
                     Shaded(pixel.b, hash >> 24), pixel.a};
        }
    }
    return image;
}

std::string PngBytes(const documents::Image& image) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    documents::WritePng(stream, "layer", image);
    std::fclose(stream);
    std::string bytes(buffer, size);
    std::free(buffer);
    return bytes;
}

// The layers placed top first, as stack.xml lists them, each in its own PNG.
std::string StackXml() {
    std::string xml = "<?xml version='1.0' encoding='UTF-8'?>\n<image version=\"0.0.5\" w=\"" +
                      std::to_string(kSize) + "\" h=\"" + std::to_string(kSize) + "\">\n<stack>\n";
    for (int i = kLayers; i-- > 0;) {
        xml += "<layer name=\"sprites " + std::to_string(i) + "\" src=\"data/layer" +
               std::to_string(i) + ".png\" x=\"0\" y=\"0\"/>\n";
    }
    return xml + "</stack>\n</image>\n";
}

struct Made {
    double opaqueShare = 0;
    size_t bytes = 0;
};

Made WriteDocument(const std::filesystem::path& path) {
    const Stack stack = MakeStack(StackKind::Sprites, kLayers, kSize, 2600);
    std::vector<fuzz::ArchiveRecord> records = {{"mimetype", "image/openraster"},
                                                {"stack.xml", StackXml()}};
    int64_t opaque = 0;
    for (int i = 0; i < kLayers; ++i) {
        const documents::Image tile = TileOf(stack.layers[size_t(i)], i);
        for (const Color32& pixel : tile.pixels) opaque += pixel.a == 255;
        records.emplace_back("data/layer" + std::to_string(i) + ".png", PngBytes(tile));
    }
    const std::string archive = fuzz::ZipStored(records);
    std::ofstream(path, std::ios::binary).write(archive.data(), std::streamsize(archive.size()));
    return {double(opaque) / (double(kLayers) * kSize * kSize), archive.size()};
}

void PrintStages(const std::filesystem::path& document) {
    const tool::PixcompLibrary library(tool::LibraryPath());
    documents::Document read;
    const double decode = Best([&] {
        const documents::Archive archive = documents::Archive::Open(document);
        read = documents::ReadDocument(archive, documents::HiddenLayers::Skip);
    });
    documents::Canvas canvas;
    const double merge = Best([&] { canvas = documents::FlattenDocument(library, read, "bench"); });
    size_t written = 0;
    const double write = Best([&] { written = PngBytes(canvas.image).size(); });
    std::printf("in the process: decode %7.1f ms   merge %6.1f ms   write %6.1f ms (%zu bytes)\n",
                decode, merge, write, written);
}

struct ChildRun {
    double milliseconds = 0;
    long peakKilobytes = 0;
};

// `pixcomp ARGUMENTS...` run once, its wall time and peak resident memory.
ChildRun RunTool(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::string tool = PIXCOMP_TOOL;
    argv.push_back(tool.data());
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double elapsed = Milliseconds(Clock::now() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "flatten_bench: pixcomp failed (status %d)\n", status);
        std::exit(1);
    }
    return {elapsed, usage.ru_maxrss};
}

ChildRun BestRun(const std::vector<std::string>& arguments) {
    ChildRun best{1e300, 0};
    for (int run = 0; run < kRuns; ++run) {
        const ChildRun one = RunTool(arguments);
        if (one.milliseconds < best.milliseconds) best = one;
    }
    return best;
}

void PrintToolRuns(const std::filesystem::path& document, const std::filesystem::path& out) {
    const ChildRun merge = BestRun({"merge", "-o", out.string(), document.string()});
    std::printf("pixcomp merge          %7.1f ms   peak %6.1f MB   output %zu bytes\n",
                merge.milliseconds, double(merge.peakKilobytes) / 1024.0,
                size_t(std::filesystem::file_size(out)));
    const ChildRun list = BestRun({"merge", "--list", document.string()});
    std::printf("pixcomp merge --list   %7.1f ms   peak %6.1f MB\n", list.milliseconds,
                double(list.peakKilobytes) / 1024.0);
}

}  // namespace
}  // namespace pixcomp::bench

int main(int argc, char** argv) {
    using namespace pixcomp::bench;
    namespace fs = std::filesystem;
    const fs::path folder =
        argc > 1 ? fs::path(argv[1])
                 : fs::temp_directory_path() / ("flatten_bench." + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path document = folder / "sprites.ora";
    const Made made = WriteDocument(document);
    std::printf("document: %d layers of %d x %d sprite tiles, %.1f%% opaque, %.1f MB\n", kLayers,
                kSize, kSize, 100 * made.opaqueShare, double(made.bytes) / 1e6);
    PrintStages(document);
    PrintToolRuns(document, folder / "flat.png");
    if (argc <= 1) fs::remove_all(folder);
    return 0;
}

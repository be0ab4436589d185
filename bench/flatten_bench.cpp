// A painting's flatten, end to end: an OpenRaster document of 32 layers of 1024 x 1024 sprite
// tiles (SpriteLayers.h), each layer a PNG stored in the archive uncompressed, written from
// generated layers. Prints the time of each stage in the process (decoding every layer, the
// merge, writing the result) and of `pixcomp merge` run as a child, with its peak memory; the
// figures are best of a few runs. Pin it with taskset: the child inherits the affinity.
// Usage: flatten_bench [DIRECTORY]   (where the document is written; default a temporary folder)
#include <malloc.h>
#include <pixcomp/documents/Archive.h>
#include <pixcomp/documents/Flatten.h>
#include <pixcomp/documents/Merge.h>
#include <pixcomp/documents/OpenRaster.h>
#include <pixcomp/documents/Png.h>
#include <pixcomp/documents/Workers.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef PIXCOMP_HAVE_SPNG
#include <spng.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    documents::WritePngWithLibpng(stream, "layer", image);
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

// A set of PNG files and the pixels they hold.
struct PngSet {
    std::string name;
    std::vector<std::string> files;
    std::vector<documents::Image> images;
};

struct Made {
    double opaqueShare = 0;
    size_t bytes = 0;
    PngSet layers;
};

Made WriteDocument(const std::filesystem::path& path) {
    const Stack stack = MakeStack(StackKind::Sprites, kLayers, kSize, 2600);
    std::vector<fuzz::ArchiveRecord> records = {{"mimetype", "image/openraster"},
                                                {"stack.xml", StackXml()}};
    int64_t opaque = 0;
    PngSet layers{"the document's layers", {}, {}};
    for (int i = 0; i < kLayers; ++i) {
        documents::Image tile = TileOf(stack.layers[size_t(i)], i);
        for (const Color32& pixel : tile.pixels) opaque += pixel.a == 255;
        layers.files.push_back(PngBytes(tile));
        layers.images.push_back(std::move(tile));
        records.emplace_back("data/layer" + std::to_string(i) + ".png", layers.files.back());
    }
    const std::string archive = fuzz::ZipStored(records);
    std::ofstream(path, std::ios::binary).write(archive.data(), std::streamsize(archive.size()));
    return {double(opaque) / (double(kLayers) * kSize * kSize), archive.size(), std::move(layers)};
}

// ---- Decoders side by side ------------------------------------------------------------------

#ifdef PIXCOMP_HAVE_SPNG
// libspng into 8-bit RGBA, as the reader gives every image.
documents::Image DecodeWithSpng(const std::string& bytes) {
    spng_ctx* context = spng_ctx_new(0);
    spng_set_png_buffer(context, bytes.data(), bytes.size());
    spng_ihdr header{};
    spng_get_ihdr(context, &header);
    size_t size = 0;
    spng_decoded_image_size(context, SPNG_FMT_RGBA8, &size);
    documents::Image image{int32_t(header.width), int32_t(header.height), {}};
    image.pixels.resize(size / 4);
    if (spng_decode_image(context, image.pixels.data(), size, SPNG_FMT_RGBA8, 0) != 0) {
        std::fprintf(stderr, "flatten_bench: libspng cannot decode a layer\n");
        std::exit(1);
    }
    spng_ctx_free(context);
    return image;
}
#endif

using Decoder = std::function<documents::Image(const std::string&)>;

documents::Image WithLibpng(const std::string& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    return documents::DecodePngWithLibpng(documents::StreamOf(data, bytes.size()), "layer");
}

bool SamePixels(const documents::Image& a, const documents::Image& b) {
    return a.width == b.width && a.height == b.height &&
           std::memcmp(a.pixels.data(), b.pixels.data(), 4 * a.pixels.size()) == 0;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

documents::Image WithTheReader(const std::string& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    return documents::DecodePng(documents::StreamOf(data, bytes.size()), "layer");
}

PngSet StackSet(StackKind kind) {
    const Stack stack = MakeStack(kind, 16, 512, 2700);
    PngSet set{std::string(KindName(kind)) + " 16 x 512^2", {}, {}};
    for (const Layer& layer : stack.layers) {
        set.images.push_back({512, 512, layer.pixels});
        set.files.push_back(PngBytes(set.images.back()));
    }
    return set;
}

// Each decoder's time over each set, with its pixels checked against the set's.
void PrintDecoders(const std::vector<PngSet>& sets) {
    std::vector<std::pair<const char*, Decoder>> decoders = {{"libpng + zlib", WithLibpng}};
#ifdef PIXCOMP_HAVE_SPNG
    decoders.emplace_back("libspng + zlib", DecodeWithSpng);
#endif
    decoders.emplace_back("libdeflate, whole buffer", WithTheReader);
    std::printf("\n%-26s", "decode, ms");
    for (const PngSet& set : sets) std::printf(" %22s", set.name.c_str());
    std::printf("\n");
    for (const auto& [name, decode] : decoders) {
        std::printf("%-26s", name);
        for (const PngSet& set : sets) {
            const double time = Best([&] {
                for (size_t i = 0; i < set.files.size(); ++i) {
                    const documents::Image image = decode(set.files[i]);
                    if (std::memcmp(image.pixels.data(), set.images[i].pixels.data(),
                                    4 * image.pixels.size()) != 0) {
                        std::fprintf(stderr, "flatten_bench: %s decodes other pixels\n", name);
                        std::exit(1);
                    }
                }
            });
            std::printf(" %22.1f", time);
        }
        std::printf("\n");
    }
}

// ---- Compression settings ---------------------------------------------------------------------

std::string WrittenWith(const documents::Image& image, documents::PngCompression compression,
                        int jobs) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    documents::WritePng(stream, "canvas", image, {}, {compression, jobs});
    std::fclose(stream);
    std::string bytes(buffer, size);
    std::free(buffer);
    return bytes;
}

// Each setting's size and time on the flattened image, at 1 and at `jobs` threads, each file
// read back by libpng to the image's pixels and the same at any thread count.
void PrintCompression(const documents::Image& image, int jobs) {
    const std::string reference = PngBytes(image);
    const double referenceTime = Best([&] { PngBytes(image); });
    std::printf("\n%-22s %10s %8s %12s %12s\n", "write the result", "bytes", "x libpng",
                "1 thread ms", (std::to_string(jobs) + " threads ms").c_str());
    std::printf("%-22s %10zu %8.2f %12.1f\n", "libpng, default", reference.size(), 1.0,
                referenceTime);
    std::vector<std::pair<std::string, documents::PngCompression>> settings = {
        {"fast", documents::kFastCompression},
        {"default", documents::kDefaultCompression},
        {"small", documents::kSmallCompression}};
    for (int level = 0; level <= 9; ++level) {
        settings.emplace_back(std::to_string(level), documents::PngCompression{level});
    }
    for (const auto& [name, compression] : settings) {
        const std::string file = WrittenWith(image, compression, 1);
        const documents::Image back = WithLibpng(file);
        if (back.pixels.size() != image.pixels.size() ||
            std::memcmp(back.pixels.data(), image.pixels.data(), 4 * image.pixels.size()) != 0 ||
            WrittenWith(image, compression, jobs) != file) {
            std::fprintf(stderr, "flatten_bench: %s does not read back the same\n", name.c_str());
            std::exit(1);
        }
        const double one = Best([&] { WrittenWith(image, compression, 1); });
        const double many = Best([&] { WrittenWith(image, compression, jobs); });
        std::printf("%-22s %10zu %8.2f %12.1f %12.1f\n", ("--compression " + name).c_str(),
                    file.size(), double(file.size()) / double(reference.size()), one, many);
    }
}

constexpr int kThreadCounts[] = {1, 2, 4, 8};

// The document's layers (a flat stack, as WriteDocument makes it) decoded on `jobs` threads in
// stack order, a few ahead, as a plan's run decodes them.
std::vector<std::shared_ptr<documents::Image>> DecodeLayers(const documents::Document& document,
                                                            int jobs) {
    return documents::InOrder(
        jobs, document.root.children,
        [](const documents::DocumentNode& layer) { return layer.pixels->Read(); });
}

// The decoded layers merged onto the image's canvas by the library, each where the document puts
// it (the merge's y grows upward).
documents::Canvas MergeDecoded(const tool::PixcompLibrary& library,
                               const documents::Document& document,
                               const std::vector<std::shared_ptr<documents::Image>>& images) {
    std::vector<documents::Layer> layers;
    for (size_t i = 0; i < images.size(); ++i) {
        const documents::DocumentNode& node = document.root.children[i];
        layers.push_back({node.name, images[i].get(), node.x,
                          document.height - node.y - images[i]->height, node.mode});
    }
    const RectInt image{0, 0, document.width, document.height};
    return documents::MergeLayers(library, layers, {image}, "bench");
}

// Decode, merge and write timed apart at each thread count (the merge is the library's, on one).
documents::Image PrintStages(const std::filesystem::path& document) {
    const tool::PixcompLibrary library(tool::LibraryPath());
    std::printf("\n%-8s %10s %10s %10s %10s\n", "threads", "decode ms", "merge ms", "write ms",
                "sum ms");
    documents::Image result;
    for (int jobs : kThreadCounts) {
        const documents::Archive archive = documents::Archive::Open(document);
        const documents::Document read = documents::ReadDocument(archive);
        std::vector<std::shared_ptr<documents::Image>> images;
        const double decode = Best([&] { images = DecodeLayers(read, jobs); });
        documents::Canvas canvas;
        const double merge = Best([&] { canvas = MergeDecoded(library, read, images); });
        images = {};
        const double write =
            Best([&] { WrittenWith(canvas.image, documents::kDefaultCompression, jobs); });
        std::printf("%-8d %10.1f %10.1f %10.1f %10.1f\n", jobs, decode, merge, write,
                    decode + merge + write);
        result = std::move(canvas.image);
    }
    return result;
}

struct ChildRun {
    double milliseconds = 0;
    long peakKilobytes = 0;
};

// `TOOL ARGUMENTS...` run once, its wall time and peak resident memory.
ChildRun RunTool(std::string tool, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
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

ChildRun BestRun(const std::string& tool, const std::vector<std::string>& arguments) {
    ChildRun best{1e300, 0};
    for (int run = 0; run < kRuns; ++run) {
        const ChildRun one = RunTool(tool, arguments);
        if (one.milliseconds < best.milliseconds) best = one;
    }
    return best;
}

void PrintRun(const std::string& what, const ChildRun& run, const std::filesystem::path* out) {
    std::printf("%-40s %8.1f ms   peak %6.1f MB", what.c_str(), run.milliseconds,
                double(run.peakKilobytes) / 1024.0);
    if (out != nullptr)
        std::printf("   output %zu bytes", size_t(std::filesystem::file_size(*out)));
    std::printf("\n");
}

// The tool on the document at each thread count; and, when FLATTEN_BENCH_REFERENCE names
// another build's pixcomp, that one in the same run, its output's pixels compared.
void PrintToolRuns(const std::filesystem::path& document, const std::filesystem::path& folder) {
    std::printf("\n");
    // A forked child's peak counts the pages it shares with this process until it execs: what
    // this process let go goes back to the system first, so that its memory is not the tool's. A
    // child that needs less than what this process still holds (the listing) shows that instead.
    malloc_trim(0);
    const std::filesystem::path out = folder / "flat.png";
    const char* reference = std::getenv("FLATTEN_BENCH_REFERENCE");
    if (reference != nullptr) {
        const std::filesystem::path before = folder / "reference.png";
        PrintRun("reference: merge", BestRun(reference, {"merge", "-o", before, document}),
                 &before);
        PrintRun("reference: merge --list", BestRun(reference, {"merge", "--list", document}),
                 nullptr);
    }
    for (int jobs : kThreadCounts) {
        const std::string threads = std::to_string(jobs);
        PrintRun("pixcomp merge --jobs " + threads,
                 BestRun(PIXCOMP_TOOL, {"merge", "--jobs", threads, "-o", out, document}), &out);
        if (reference != nullptr && !SamePixels(WithLibpng(ReadFile(out)),
                                                WithLibpng(ReadFile(folder / "reference.png")))) {
            std::fprintf(stderr, "flatten_bench: the merge's pixels differ from the reference's\n");
            std::exit(1);
        }
    }
    for (int jobs : kThreadCounts) {
        const std::string threads = std::to_string(jobs);
        PrintRun("pixcomp merge --list --jobs " + threads,
                 BestRun(PIXCOMP_TOOL, {"merge", "--list", "--jobs", threads, document}), nullptr);
    }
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
    Made made = WriteDocument(document);
    std::printf("document: %d layers of %d x %d sprite tiles, %.1f%% opaque, %.1f MB\n", kLayers,
                kSize, kSize, 100 * made.opaqueShare, double(made.bytes) / 1e6);
    {
        std::vector<PngSet> sets;
        sets.push_back(std::move(made.layers));
        for (StackKind kind : kStackKinds) sets.push_back(StackSet(kind));
        PrintDecoders(sets);
    }
    const pixcomp::documents::Image flat = PrintStages(document);
    PrintCompression(flat, 8);
    PrintToolRuns(document, folder);
    if (argc <= 1) fs::remove_all(folder);
    return 0;
}

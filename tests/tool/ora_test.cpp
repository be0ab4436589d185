// End-to-end tests of `pixcomp merge` on OpenRaster documents: each test writes its .ora with
// libzip from small PNGs it makes, and checks the flattened bytes against the same layers merged
// from PNG files with --mode, --at and --opacity, or against stated pixels.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ArchiveRecords.h"
#include "support/PixcompTest.h"
#include "tool/Refusals.h"
#include "tool/ToolRunner.h"

namespace pixcomp::test {
namespace {

constexpr Color32 kClear{0, 0, 0, 0};
constexpr Color32 kRed{255, 0, 0, 255};
constexpr Color32 kBlue{0, 0, 255, 255};
// What the zip bombs expand to, and the most memory the tool may hold while it refuses them
// beyond what it holds to print its version: far below the one, far above what the tool needs.
constexpr uint64_t kBombBytes = 192 << 20;
constexpr long kExtraKilobytesAllowed = 48 * 1024;
// 127/255 to more decimals than its float needs: the opacity a document's "0.498039" stands for.
constexpr const char* kOpacity127 = "0.49803921568627";

// One entry of an archive: its bytes, and as many spaces after them as `spaces` says, made as
// libzip asks for them so that a large entry costs no memory here.
struct ZipEntry {
    std::string name;
    std::string bytes;
    bool stored = false;
    uint64_t spaces = 0;
};

struct SpacesSource {
    std::string bytes;
    uint64_t spaces = 0;
    uint64_t offset = 0;
};

zip_int64_t ProduceSpaces(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* source = static_cast<SpacesSource*>(state);
    const uint64_t total = source->bytes.size() + source->spaces;
    switch (command) {
        case ZIP_SOURCE_OPEN:
            source->offset = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const uint64_t count = std::min<uint64_t>(length, total - source->offset);
            auto* out = static_cast<char*>(data);
            const uint64_t copied =
                source->offset < source->bytes.size()
                    ? std::min<uint64_t>(count, source->bytes.size() - source->offset)
                    : 0;
            std::memcpy(out, source->bytes.data() + source->offset, copied);
            std::memset(out + copied, ' ', count - copied);
            source->offset += count;
            return static_cast<zip_int64_t>(count);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* status = static_cast<zip_stat_t*>(data);
            zip_stat_init(status);
            status->size = total;
            status->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_FREE:
            delete source;
            return 0;
        case ZIP_SOURCE_ERROR: {
            auto* codes = static_cast<int*>(data);
            codes[0] = ZIP_ER_INTERNAL;
            codes[1] = 0;
            return 2 * sizeof(int);
        }
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_FREE, ZIP_SOURCE_ERROR, -1);
        default:
            return -1;
    }
}

// With PIXCOMP_FUZZ_SEEDS set to a folder, every archive the tests write goes there as a seed
// of the OpenRaster fuzz target, whole and as records, and every PNG entry as a seed of the PNG
// reader's (under ora/ and png/, named by a hash of their bytes).
void KeepSeeds(const std::string& archive, const std::vector<ZipEntry>& entries) {
    const char* seeds = std::getenv("PIXCOMP_FUZZ_SEEDS");
    if (seeds == nullptr) return;
    const auto keep = [&](const char* target, const std::string& bytes) {
        const std::filesystem::path folder = std::filesystem::path(seeds) / target;
        std::filesystem::create_directories(folder);
        char name[32];
        std::snprintf(name, sizeof name, "%016zx", std::hash<std::string>()(bytes));
        std::ofstream(folder / name, std::ios::binary) << bytes;
    };
    std::vector<fuzz::ArchiveRecord> records;
    for (const ZipEntry& entry : entries) {
        if (entry.spaces != 0) return;  // a bomb: no small seed
        records.emplace_back(entry.name, entry.bytes);
        if (entry.bytes.starts_with("\x89PNG")) keep("png", entry.bytes);
    }
    keep("ora", archive);
    keep("ora", fuzz::EncodeRecords(records));
}

void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << error;
    for (const ZipEntry& entry : entries) {
        zip_source_t* source = zip_source_function(archive, ProduceSpaces,
                                                   new SpacesSource{entry.bytes, entry.spaces, 0});
        ASSERT_NE(source, nullptr);
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, 0);
        ASSERT_GE(index, 0) << zip_strerror(archive);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
    }
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
    std::ifstream written(path, std::ios::binary);
    KeepSeeds(std::string(std::istreambuf_iterator<char>(written), {}), entries);
}

// The archive with the size it states for `entry` replaced by `size`, in its local header and
// in the central directory alike, as a writer that lies would leave it.
std::string WithStatedSize(std::string archive, const std::string& entry, uint32_t size) {
    const auto patch = [&](const std::string& signature, size_t nameAt, size_t sizeAt) {
        size_t found = 0, at = 0;
        while ((at = archive.find(signature, at)) != std::string::npos) {
            if (archive.compare(at + nameAt, entry.size(), entry) == 0) {
                for (int i = 0; i < 4; ++i) archive[at + sizeAt + i] = char(size >> (8 * i));
                ++found;
            }
            at += signature.size();
        }
        EXPECT_EQ(found, 1u) << signature.substr(2) << " of " << entry;
    };
    patch(std::string("PK\x03\x04", 4), 30, 22);
    patch(std::string("PK\x01\x02", 4), 46, 24);
    return archive;
}

Picture Pixels(int32_t width, int32_t height, std::vector<Color32> pixels) {
    return {width, height, std::move(pixels)};
}

// A picture of varied colours and alphas, different for each `seed`.
Picture Varied(int32_t width, int32_t height, int seed) {
    static constexpr uint8_t kAlphas[] = {255, 200, 128, 64, 255, 0, 230};
    Picture picture{width, height, {}};
    for (int i = 0; i < width * height; ++i) {
        const int k = i + 7 * seed;
        picture.pixels.push_back({uint8_t(37 * k + 11), uint8_t(91 * k + 5 * seed),
                                  uint8_t(53 * k + 200), kAlphas[(k + seed) % 7]});
    }
    return picture;
}

// The canvas rectangle a merge prints: "NAME: canvas x=X y=Y width=W height=H".
RectInt PrintedCanvas(const std::string& out) {
    RectInt rect{};
    const size_t at = out.find("canvas ");
    EXPECT_NE(at, std::string::npos) << out;
    std::sscanf(out.c_str() + at, "canvas x=%d y=%d width=%d height=%d", &rect.x, &rect.y,
                &rect.width, &rect.height);
    return rect;
}

class OraTest : public HostTest {
  protected:
    // The document `name`: mimetype stored first, stack.xml, the layer PNGs under data/ (each
    // also written as a loose file of the same name for the equivalent PNG merge), and `extra`.
    void WriteDocument(const std::string& name, const std::string& stackXml,
                       const std::map<std::string, Picture>& layers,
                       std::vector<ZipEntry> extra = {}) {
        std::vector<ZipEntry> entries = {{"mimetype", "image/openraster", true},
                                         {"stack.xml", stackXml}};
        for (const auto& [file, picture] : layers) {
            folder.WritePicture(file, picture);
            entries.push_back({"data/" + file, folder.ReadBytes(file)});
        }
        entries.insert(entries.end(), extra.begin(), extra.end());
        WriteZip(folder.Path(name), entries);
    }

    // `merge` of PNG files with these arguments; returns the canvas rectangle it printed.
    RectInt MergePngs(const std::string& output, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"merge", "-o", output});
        const ToolRun run = folder.Tool(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        return PrintedCanvas(run.out);
    }

    // The part of a PNG merge's canvas that covers the image, 0, 0 to width, height in the
    // merge's coordinates, top row first.
    Picture ImagePart(const std::string& merged, const RectInt& canvas, int32_t width,
                      int32_t height) {
        const Picture whole = folder.ReadPicture(merged);
        Picture part{width, height, {}};
        for (int32_t row = 0; row < height; ++row) {
            // Image row `row` from the top is y = height - 1 - row; the canvas's top row is
            // y = canvas.y + canvas.height - 1.
            const int32_t canvasRow = canvas.y + canvas.height - 1 - (height - 1 - row);
            for (int32_t column = 0; column < width; ++column) {
                part.pixels.push_back(whole.At(column - canvas.x, canvasRow));
            }
        }
        return part;
    }

    // Flattens `document` and returns the image, which must be exactly width x height.
    Picture Flatten(const std::string& document, int32_t width, int32_t height) {
        const ToolRun run = folder.Tool({"merge", "-o", "flat.png", document});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "flat.png: canvas x=0 y=0 width=" + std::to_string(width) +
                               " height=" + std::to_string(height) + "\n");
        const Picture flat = folder.ReadPicture("flat.png");
        EXPECT_EQ(flat.width, width);
        EXPECT_EQ(flat.height, height);
        return flat;
    }

    // One line naming the document and the reason, exit status 2, nothing on standard output,
    // and no file written or left behind.
    ToolRun ExpectRefused(const std::vector<std::string>& arguments, const std::string& reason) {
        return ExpectRefusedIn(folder, arguments, reason);
    }

    ToolFolder folder;
};

std::string ImageXml(int32_t width, int32_t height, const std::string& stack) {
    return "<?xml version='1.0' encoding='UTF-8'?>\n<image version=\"0.0.5\" w=\"" +
           std::to_string(width) + "\" h=\"" + std::to_string(height) + "\">\n" + stack +
           "</image>\n";
}

// ---- Flattening ---------------------------------------------------------------------------------

// Offsets (one partly outside on each side), 8-bit opacities, a hidden layer, a stack that passes
// through, an isolated stack with its own op and opacity, and several ops: the same bytes as the
// layers merged from PNGs, the isolated stack merged first on its own.
TEST_F(OraTest, FlattensToTheBytesOfTheEquivalentPngMerge) {
    constexpr int32_t kWidth = 6, kHeight = 5;
    WriteDocument(
        "doc.ora",
        ImageXml(kWidth, kHeight,
                 "<stack>\n"
                 " <layer name='sky' src='data/l7.png' x='4' y='4' "
                 "composite-op='svg:color'/>\n"
                 " <layer src='data/l6.png' x='5' y='4' composite-op='svg:plus'/>\n"
                 " <stack name='glaze' opacity='0.6' composite-op='svg:overlay'>\n"
                 "  <layer src='data/l5.png' x='2' y='1' opacity='0.75' "
                 "composite-op='svg:hard-light'/>\n"
                 "  <layer src='data/l4.png' x='1' y='2'/>\n"
                 " </stack>\n"
                 " <stack name='flat' isolation='auto'>\n"
                 "  <layer src='data/l3.png' x='4' y='3' composite-op='svg:difference'/>\n"
                 "  <layer src='data/l2.png' x='3' y='2' composite-op='svg:screen'/>\n"
                 " </stack>\n"
                 " <layer name='ghost' src='data/l4.png' x='0' y='0' "
                 "visibility='hidden'/>\n"
                 " <layer name='shade' src='data/l1.png' x='-1' y='-1' opacity='0.498039' "
                 "composite-op='svg:multiply'/>\n"
                 " <layer name='paper' src='data/bg.png'/>\n"
                 "</stack>\n"),
        {{"bg.png", Varied(6, 5, 1)},
         {"l1.png", Varied(3, 3, 2)},
         {"l2.png", Varied(2, 2, 3)},
         {"l3.png", Varied(2, 3, 4)},
         {"l4.png", Varied(2, 2, 5)},
         {"l5.png", Varied(3, 2, 6)},
         {"l6.png", Varied(1, 1, 7)},
         {"l7.png", Varied(4, 1, 8)}});
    folder.WritePicture("clear.png", Pixels(kWidth, kHeight, std::vector<Color32>(30, kClear)));

    // A layer of height h at x, y (top-left, y down) goes to --at x, 5 - y - h.
    const RectInt glaze = MergePngs("glaze.png", {"--at", "1,1", "l4.png", "--mode", "hardlight",
                                                  "--opacity", "0.75", "--at", "2,2", "l5.png"});
    EXPECT_EQ(glaze.x, 1);
    EXPECT_EQ(glaze.y, 1);
    const std::string glazeAt = std::to_string(glaze.x) + "," + std::to_string(glaze.y);
    const RectInt canvas =
        MergePngs("expected.png",
                  {"clear.png", "bg.png",    "--mode",     "multiply",   "--opacity", kOpacity127,
                   "--at",      "-1,3",      "l1.png",     "--mode",     "screen",    "--at",
                   "3,1",       "l2.png",    "--mode",     "difference", "--at",      "4,-1",
                   "l3.png",    "--mode",    "overlay",    "--opacity",  "0.6",       "--at",
                   glazeAt,     "glaze.png", "--mode",     "addition",   "--at",      "5,0",
                   "l6.png",    "--mode",    "colorblend", "--at",       "4,0",       "l7.png"});

    const Picture flat = Flatten("doc.ora", kWidth, kHeight);
    EXPECT_EQ(flat.pixels, ImagePart("expected.png", canvas, kWidth, kHeight).pixels);
}

// Where each layer lands, by the stated placement: top-left at x, y with y down, clipped to the
// image, everything else clear; a layer wholly outside adds nothing.
TEST_F(OraTest, PlacesLayersTopLeftDownAndClipsThemToTheImage) {
    const Picture corner = Pixels(2, 2, {kRed, kBlue, kBlue, kRed});  // red on the diagonal
    const struct {
        const char* where;
        std::vector<Color32> expected;  // 3 x 2, top row first
    } cases[] = {
        {"x='0' y='0'", {kRed, kBlue, kClear, kBlue, kRed, kClear}},
        {"x='2' y='1'", {kClear, kClear, kClear, kClear, kClear, kRed}},
        {"x='-1' y='-1'", {kRed, kClear, kClear, kClear, kClear, kClear}},
        {"x='1' y='-1'", {kClear, kBlue, kRed, kClear, kClear, kClear}},
        {"x='3' y='0'", std::vector<Color32>(6, kClear)},
        {"x='-2147483648' y='2147483647'", std::vector<Color32>(6, kClear)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        WriteDocument(
            "doc.ora",
            ImageXml(3, 2,
                     std::string("<stack><layer src='data/corner.png' ") + c.where + "/></stack>"),
            {{"corner.png", corner}});
        EXPECT_EQ(Flatten("doc.ora", 3, 2).pixels, c.expected);
    }
}

// Every composite-op blends as its mode: a layer over a backdrop gives the bytes of --mode.
TEST_F(OraTest, EveryCompositeOpBlendsAsItsMode) {
    const struct {
        const char* op;
        const char* mode;
    } ops[] = {{"svg:src-over", "Normal"},
               {"svg:multiply", "Multiply"},
               {"svg:screen", "Screen"},
               {"svg:overlay", "Overlay"},
               {"svg:darken", "Darken"},
               {"svg:lighten", "Lighten"},
               {"svg:color-dodge", "ColorDodge"},
               {"svg:color-burn", "ColorBurn"},
               {"svg:hard-light", "HardLight"},
               {"svg:soft-light", "SoftLight"},
               {"svg:difference", "Difference"},
               {"svg:exclusion", "Exclusion"},
               {"svg:hue", "Hue"},
               {"svg:saturation", "Saturation"},
               {"svg:color", "ColorBlend"},
               {"svg:luminosity", "Luminosity"},
               {"svg:plus", "Addition"}};
    folder.WritePicture("back.png", Varied(4, 4, 11));
    folder.WritePicture("top.png", Varied(4, 4, 12));
    const std::vector<std::string> help = Lines(folder.Tool({"merge", "--help"}).out);
    for (const auto& [op, mode] : ops) {
        SCOPED_TRACE(op);
        // The help lists the op with its mode, one pair a line.
        EXPECT_TRUE(std::ranges::any_of(help, [&](const std::string& line) {
            return line.starts_with(std::string("  ") + op + " ") && line.ends_with(mode);
        }));
        WriteDocument("doc.ora",
                      ImageXml(4, 4,
                               std::string("<stack><layer src='data/top.png' composite-op='") + op +
                                   "'/><layer src='data/back.png'/></stack>"),
                      {{"back.png", Varied(4, 4, 11)}, {"top.png", Varied(4, 4, 12)}});
        MergePngs("expected.png", {"back.png", "--mode", mode, "top.png"});
        EXPECT_EQ(Flatten("doc.ora", 4, 4).pixels, folder.ReadPicture("expected.png").pixels);
    }
}

// A stack passes its layers through unless isolation, opacity or op make it a group of its own;
// a group is merged alone, then placed with its op and opacity. Hidden stacks add nothing.
TEST_F(OraTest, StacksPassThroughOrMergeAloneFirst) {
    const struct {
        const char* attributes;
        bool isolated;
        std::vector<std::string> placed;  // the options the merged group is placed with
    } cases[] = {
        {"", false, {}},
        {"isolation='auto' opacity='1.0' composite-op='svg:src-over'", false, {}},
        {"isolation='isolate'", true, {}},
        {"opacity='0.5'", true, {"--opacity", "0.5"}},
        {"composite-op='svg:darken'", true, {"--mode", "darken"}},
        {"isolation='isolate' opacity='0.25' composite-op='svg:screen'",
         true,
         {"--mode", "screen", "--opacity", "0.25"}},
    };
    // Inside the stack, a Multiply layer: over the backdrop it darkens it, alone on a clear canvas
    // it stays itself, so the two ways differ.
    const std::map<std::string, Picture> layers = {{"back.png", Varied(3, 3, 21)},
                                                   {"low.png", Varied(2, 2, 22)},
                                                   {"ink.png", Varied(3, 2, 23)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        WriteDocument("doc.ora",
                      ImageXml(3, 3,
                               std::string("<stack><stack name='g' ") + c.attributes +
                                   "><layer src='data/ink.png' x='0' y='1' "
                                   "composite-op='svg:multiply'/><layer src='data/low.png' x='1' "
                                   "y='0'/></stack><layer src='data/back.png'/></stack>"),
                      layers);
        // ink at x 0, y 1 of height 2: --at 0,0; low at x 1, y 0 of height 2: --at 1,1.
        const std::vector<std::string> group = {"--at",     "1,1",  "low.png", "--mode",
                                                "multiply", "--at", "0,0",     "ink.png"};
        std::vector<std::string> arguments = {"back.png"};
        if (c.isolated) {
            const RectInt merged = MergePngs("group.png", group);
            arguments.insert(arguments.end(), c.placed.begin(), c.placed.end());
            arguments.insert(
                arguments.end(),
                {"--at", std::to_string(merged.x) + "," + std::to_string(merged.y), "group.png"});
        } else {
            arguments.insert(arguments.end(), group.begin(), group.end());
        }
        MergePngs("expected.png", arguments);
        EXPECT_EQ(Flatten("doc.ora", 3, 3).pixels, folder.ReadPicture("expected.png").pixels);
    }
    WriteDocument("doc.ora",
                  ImageXml(3, 3,
                           "<stack><stack visibility='hidden' opacity='0.5'><layer "
                           "src='data/ink.png'/></stack><layer src='data/back.png'/></stack>"),
                  layers);
    MergePngs("expected.png", {"back.png"});
    EXPECT_EQ(Flatten("doc.ora", 3, 3).pixels, folder.ReadPicture("expected.png").pixels);
}

// What real files carry beside the layers changes nothing merged: versions, resolutions,
// selections, an isolated root, attributes in any order, a program's own attributes and elements
// (in a namespace of its own, with whatever they hold), thumbnails and a merged image (here not
// even a PNG, so it is plainly not read).
TEST_F(OraTest, AcceptsWhatRealFilesCarry) {
    const std::map<std::string, Picture> layers = {{"a.png", Varied(2, 2, 31)},
                                                   {"b.png", Varied(2, 2, 32)}};
    folder.WritePicture("a.png", layers.at("a.png"));
    folder.WritePicture("b.png", layers.at("b.png"));
    MergePngs("expected.png", {"--opacity", kOpacity127, "--at", "0,1", "a.png", "--mode", "screen",
                               "--at", "1,0", "b.png"});
    const Picture expected = folder.ReadPicture("expected.png");
    // B is also stored interlaced, as some programs write their layers.
    folder.WriteInterlacedPicture("b-interlaced.png", layers.at("b.png"));
    const std::vector<ZipEntry> extras = {
        {"data/b-interlaced.png", folder.ReadBytes("b-interlaced.png")},
        {"Thumbnails/thumbnail.png", "not a png"},
        {"mergedimage.png", "not a png either"}};
    for (const char* version : {"0.0.1", "0.0.3", "0.0.5"}) {
        SCOPED_TRACE(version);
        WriteDocument(
            "real.ora",
            std::string("<?xml version='1.0' encoding='UTF-8'?>\n<image h='3' xres='300' "
                        "version='") +
                version +
                "' yres='300' w='3' xmlns:k='http://example.com/k'>\n"
                " <stack isolation='isolate' composite-op='svg:src-over' opacity='1' "
                "name='root' visibility='visible' x='0' y='0'>\n"
                "  <k:meta k:id='7'><stack/><k:note>text</k:note></k:meta>\n"
                "  <meta xmlns='http://example.com/other'><layer src='nowhere.png'/></meta>\n"
                "  <layer selected='true' y='1' composite-op='svg:screen' edit-locked='false' "
                "src='data/b-interlaced.png' visibility='visible' name='B' x='1' "
                "opacity='1.000000' k:locked='yes'><k:layer-note/></layer>\n"
                "  <layer opacity='0.498039' x='0' src='data/a.png' y='0' name='A'/>\n"
                " </stack>\n</image>\n",
            layers, extras);
        EXPECT_EQ(Flatten("real.ora", 3, 3).pixels, expected.pixels);
    }
}

// The root stack's opacity fades the merged image with AddOpacity, as `pixcomp opacity` does.
// (Merged onto the clear canvas with Normal, a pixel of alpha below 255 may already change by
// the step's truncation, so the merge comes first here too.)
TEST_F(OraTest, TheRootStacksOpacityFadesTheMergedImage) {
    WriteDocument("doc.ora",
                  ImageXml(2, 2, "<stack opacity='0.5'><layer src='data/a.png'/></stack>"),
                  {{"a.png", Varied(2, 2, 41)}});
    MergePngs("merged.png", {"a.png"});
    const ToolRun faded = folder.Tool({"opacity", "merged.png", "0.5", "-o", "expected.png"});
    ASSERT_EQ(faded.status, 0) << faded.err;
    EXPECT_EQ(Flatten("doc.ora", 2, 2).pixels, folder.ReadPicture("expected.png").pixels);
}

// A layer's opacity fades its own pixels: a PNG that several layers name keeps its pixels for the
// others, whichever of them is faded, and a layer alone with its PNG is faded as its PNG would be.
TEST_F(OraTest, EachLayerIsFadedAloneWhenLayersShareAPng) {
    const Picture picture = Varied(2, 2, 61);
    WriteDocument("doc.ora",
                  ImageXml(6, 2,
                           "<stack><layer src='data/a.png' x='4'/>"
                           "<layer src='data/a.png' x='2' opacity='0.25'/>"
                           "<layer src='data/b.png' opacity='0.5'/></stack>"),
                  {{"a.png", picture}, {"b.png", Varied(2, 2, 62)}});
    MergePngs("expected.png", {"--opacity", "0.5", "b.png", "--opacity", "0.25", "--at", "2,0",
                               "a.png", "--at", "4,0", "a.png"});
    EXPECT_EQ(Flatten("doc.ora", 6, 2).pixels, folder.ReadPicture("expected.png").pixels);
}

// Painting programs save an opacity of k/255 with six decimals. Each is read as k/255 itself, so
// that AddOpacity makes alpha a into a x k / 255 rounded down, as the 8-bit opacity says; a value
// not within half a unit of the sixth decimal of some k/255 is taken as written.
TEST_F(OraTest, SixDecimalOpacitiesAreTheEightBitOpacitiesTheyStandFor) {
    constexpr Color32 kSolid{255, 255, 255, 255}, kSoft{255, 255, 255, 200};
    std::string layers;
    for (int k = 0; k < 256; ++k) {
        char opacity[16];
        std::snprintf(opacity, sizeof opacity, "%.6f", k / 255.0);
        layers +=
            "<layer src='data/a.png' x='" + std::to_string(k) + "' opacity='" + opacity + "'/>";
    }
    // Not near any k/255 (0.3 x 255 = 76.5): 255 x 0.3 truncates to 76, 200 x 0.3 to 60.
    layers += "<layer src='data/a.png' x='256' opacity='0.300000'/>";
    WriteDocument("doc.ora", ImageXml(257, 2, "<stack>" + layers + "</stack>"),
                  {{"a.png", Pixels(1, 2, {kSolid, kSoft})}});
    const Picture flat = Flatten("doc.ora", 257, 2);
    for (int k = 0; k < 256; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(flat.At(k, 0).a, k);
        EXPECT_EQ(flat.At(k, 1).a, 200 * k / 255);
    }
    EXPECT_EQ(flat.At(256, 0).a, 76);
    EXPECT_EQ(flat.At(256, 1).a, 60);
}

// ---- Listing ------------------------------------------------------------------------------------

TEST_F(OraTest, ListsTheLayersAsTheyAreMerged) {
    WriteDocument(
        "doc.ora",
        ImageXml(4, 3,
                 "<stack>\n"
                 " <layer name='top' src='data/b.png' x='-1' y='1' opacity='0.498039' "
                 "composite-op='svg:multiply'/>\n"
                 " <stack name='g' opacity='0.5'><layer src='data/a.png' x='2'/></stack>\n"
                 " <stack name='p'><layer name='off' src='data/a.png' x='9'/></stack>\n"
                 " <layer name='hid' src='data/b.png' visibility='hidden'/>\n"
                 " <layer name='bg' src='data/a.png'/>\n"
                 "</stack>\n"),
        {{"a.png", Varied(2, 2, 51)}, {"b.png", Varied(3, 3, 52)}});
    const ToolRun run = folder.Tool({"merge", "--list", "doc.ora"});
    ASSERT_EQ(run.status, 0) << run.err;
    // In the document's own coordinates: each layer's rectangle as stated, each stack's the
    // part of the image its shown layers cover.
    const std::vector<std::string> expected = {
        "doc.ora: OpenRaster, 4 x 3, 5 layers, bottom first; x, y are the top-left pixel, y down "
        "from the image's top row",
        "layer 'bg' (data/a.png): x=0 y=0 width=2 height=2, Normal (svg:src-over), opacity 1",
        "layer 'hid' (data/b.png): x=0 y=0 width=3 height=3, Normal (svg:src-over), opacity 1, "
        "hidden",
        "stack 'p': nothing to merge, passes through, Normal (svg:src-over), opacity 1",
        "  layer 'off' (data/a.png): x=9 y=0 width=2 height=2, outside the image, Normal "
        "(svg:src-over), opacity 1",
        "stack 'g': x=2 y=0 width=2 height=2, isolated, Normal (svg:src-over), opacity 0.5",
        "  layer 'data/a.png' (data/a.png): x=2 y=0 width=2 height=2, Normal (svg:src-over), "
        "opacity 1",
        "layer 'top' (data/b.png): x=-1 y=1 width=3 height=3, Multiply (svg:multiply), opacity "
        "0.49803922",
    };
    EXPECT_EQ(Lines(run.out), expected);
    EXPECT_EQ(run.err, "");
}

// ---- Refusals -----------------------------------------------------------------------------------

struct BadDocument {
    const char* what;
    std::vector<ZipEntry> entries;  // the whole archive, or...
    std::string bytes;              // ...these bytes as the file, when entries is empty
    const char* reason;
    // Refused by the merge alone: a listing shows the layer and why the merge refuses it.
    bool listed = false;
};

ZipEntry Mimetype() { return {"mimetype", "image/openraster", true}; }
ZipEntry Stack(const std::string& stack) { return {"stack.xml", ImageXml(2, 2, stack)}; }
ZipEntry Layer(const std::string& name, std::string bytes) { return {name, std::move(bytes)}; }

std::string Nested(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) open += "<stack>", close += "</stack>";
    return open + close;
}

TEST_F(OraTest, RefusesBadDocumentsWithOneLineAndWritesNothing) {
    folder.WritePicture("a.png", Pixels(1, 1, {kRed}));
    const std::string png = folder.ReadBytes("a.png");
    const ZipEntry layer = Layer("data/a.png", png);
    const auto with = [&](const std::string& stack) {
        return std::vector<ZipEntry>{Mimetype(), Stack(stack), layer};
    };
    const auto withLayer = [&](const std::string& attributes) {
        return with("<stack><layer src='data/a.png' " + attributes + "/></stack>");
    };
    // A whole archive cut short, and one whose second entry takes the first one's name.
    WriteZip(folder.Path("whole.ora"), with("<stack><layer src='data/a.png'/></stack>"));
    const std::string whole = folder.ReadBytes("whole.ora");
    WriteZip(folder.Path("whole.ora"),
             {Mimetype(), Stack("<stack/>"), layer, Layer("data/b.png", png)});
    std::string twice = folder.ReadBytes("whole.ora");
    for (size_t at = 0; (at = twice.find("data/b.png", at)) != std::string::npos;) {
        twice.replace(at, 10, "data/a.png");
    }
    std::filesystem::remove(folder.Path("whole.ora"));
    const std::vector<BadDocument> cases = {
        {"not a zip", {}, "just text", "doc.ora: not a zip archive"},
        {"empty", {}, "", "doc.ora: not a zip archive"},
        {"a truncated archive",
         {},
         whole.substr(0, whole.size() - 30),
         "doc.ora: truncated or damaged zip archive: it starts as one, but the list of entries at "
         "its end is missing"},
        {"an archive cut in its first entry",
         {},
         whole.substr(0, 40),
         "doc.ora: truncated or damaged zip archive"},
        {"two entries of one name",
         {},
         twice,
         "doc.ora: damaged zip archive: it holds two entries named 'data/a.png'"},
        {"no mimetype", {Stack("<stack/>"), layer}, "", "no mimetype entry"},
        {"a wrong mimetype",
         {{"mimetype", "image/png", true}, Stack("<stack/>")},
         "",
         "the mimetype is 'image/png', not 'image/openraster'"},
        {"no stack.xml", {Mimetype(), layer}, "", "no stack.xml in the archive"},
        {"a src that climbs out", with("<stack><layer src='../a.png'/></stack>"), "",
         "src '../a.png' leaves the archive"},
        {"a src that climbs out midway", with("<stack><layer src='data/../../a.png'/></stack>"), "",
         "src 'data/../../a.png' leaves the archive"},
        {"an absolute src", with("<stack><layer src='/data/a.png'/></stack>"), "",
         "src '/data/a.png' leaves the archive"},
        {"a src not in the archive", with("<stack><layer name='ink' src='data/b.png'/></stack>"),
         "", "layer 'ink': its src 'data/b.png' is not in the archive"},
        {"a hidden layer whose src is missing",
         with("<stack><layer src='data/b.png' visibility='hidden'/></stack>"), "",
         "its src 'data/b.png' is not in the archive"},
        {"a layer without src", with("<stack><layer name='ink'/></stack>"), "",
         "layer 'ink' has no src"},
        {"a layer PNG past the pixel limit",
         {Mimetype(), Stack("<stack><layer src='data/a.png'/></stack>"),
          Layer("data/a.png", PngWithoutPixels(40000, 40000))},
         "",
         "doc.ora: data/a.png: too large: 40000 x 40000 is 1600000000 pixels"},
        {"a layer that is no PNG",
         {Mimetype(), Stack("<stack><layer src='data/a.png'/></stack>"),
          Layer("data/a.png", "GIF89a")},
         "",
         "doc.ora: data/a.png: not a PNG file"},
        {"an image past the pixel limit",
         {Mimetype(), {"stack.xml", "<image w='40000' h='40000'><stack/></image>"}},
         "",
         "image too large: 40000 x 40000 is 1600000000 pixels"},
        {"a stack.xml larger than its limit",
         {Mimetype(), {"stack.xml", ImageXml(2, 2, "<stack/>"), false, 17 << 20}},
         "",
         "doc.ora: stack.xml: its stated size of 17825"},
        {"malformed XML", with("<stack><layer src='data/a.png'></stack>"), "",
         "stack.xml line 3: malformed XML: mismatched tag"},
        {"XML cut short",
         {Mimetype(), {"stack.xml", "<image w='2' h='2'><stack>"}},
         "",
         "malformed XML: no element found"},
        {"an entity",
         {Mimetype(), {"stack.xml", "<!DOCTYPE image [<!ENTITY a 'aaaa'>]><image/>"}},
         "",
         "declares an entity"},
        {"no image",
         {Mimetype(), {"stack.xml", "<stack/>"}},
         "",
         "the document is <stack>, not <image>"},
        {"an image without its size",
         {Mimetype(), {"stack.xml", "<image w='2'><stack/></image>"}},
         "",
         "the image has no w and h"},
        {"a size that is no number",
         {Mimetype(), {"stack.xml", "<image w='2' h='two'><stack/></image>"}},
         "",
         "image h='two' is not a positive integer"},
        {"an image without a stack",
         {Mimetype(), {"stack.xml", "<image w='2' h='2'/>"}},
         "",
         "the image holds no stack"},
        {"two root stacks", with("<stack/><stack/>"), "", "the image holds more than one stack"},
        {"a layer outside any stack", with("<layer src='data/a.png'/>"), "",
         "<layer> is not taken here"},
        {"an element of no kind", with("<stack><text/></stack>"), "", "<text> is not taken here"},
        // An element of another namespace is passed over; a prefix bound to none is no XML.
        {"an unbound prefix", with("<stack><k:meta/></stack>"), "",
         "stack.xml line 3: malformed XML: unbound prefix"},
        {"a non-numeric x", withLayer("name='ink' x='left'"), "",
         "stack.xml line 3: layer 'ink': x='left' is not an integer"},
        {"a fractional y", withLayer("y='1.5'"), "", "y='1.5' is not an integer"},
        {"an empty y", withLayer("y=''"), "", "y='' is not an integer"},
        {"an x beyond 32 bits", withLayer("x='2147483648'"), "", "x='2147483648' is out of range"},
        {"an opacity above 1", withLayer("opacity='1.5'"), "",
         "opacity '1.5' is not a number from 0 to 1"},
        {"a negative opacity", withLayer("opacity='-0.1'"), "",
         "opacity '-0.1' is not a number from 0 to 1"},
        {"an opacity that is no number", withLayer("opacity='half'"), "",
         "opacity 'half' is not a number from 0 to 1"},
        {"an opacity of nan", withLayer("opacity='nan'"), "",
         "opacity 'nan' is not a number from 0 to 1"},
        {"an unknown visibility", withLayer("visibility='faint'"), "",
         "visibility 'faint' is neither visible nor hidden"},
        {"an op with no mode", withLayer("name='ink' composite-op='svg:xor'"), "",
         "layer 'ink': composite-op 'svg:xor' has no blend mode in the library", true},
        {"a name that would break the line",
         withLayer("name='two&#10;lines' composite-op='svg:xor'"), "",
         "layer 'two?lines': composite-op 'svg:xor'", true},
        {"a stack with an op with no mode",
         with("<stack><stack name='g' composite-op='krita:burn'/></stack>"), "",
         "stack 'g': composite-op 'krita:burn' has no blend mode", true},
        {"an unknown isolation", with("<stack><stack name='g' isolation='none'/></stack>"), "",
         "stack 'g': isolation 'none' is neither isolate nor auto"},
        {"a stack placed away from the origin", with("<stack><stack name='g' x='3'/></stack>"), "",
         "stack 'g' is placed at x=3 y=0"},
        {"stacks nested too deep", with(Nested(65)), "", "stacks nested more than 64 deep"},
    };
    for (const BadDocument& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.entries.empty()) {
            folder.WriteBytes("doc.ora", c.bytes);
        } else {
            WriteZip(folder.Path("doc.ora"), c.entries);
        }
        ExpectRefused({"merge", "-o", "out.png", "doc.ora"}, c.reason);
        if (!c.listed) {
            ExpectRefused({"merge", "--list", "doc.ora"}, c.reason);
            continue;
        }
        const ToolRun listed = folder.Tool({"merge", "--list", "doc.ora"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find("; refused: composite-op"), std::string::npos) << listed.out;
    }
    // The deepest stacks taken: the root and 63 inside it.
    WriteZip(folder.Path("doc.ora"), with(Nested(64)));
    EXPECT_EQ(Flatten("doc.ora", 2, 2).pixels, std::vector<Color32>(4, kClear));
}

// Entries whose stated sizes lie: one that expands far past its claim (a zip bomb: hundreds of
// megabytes from a few hundred kilobytes) is refused as soon as it passes the claim, under a
// bounded peak memory; one that ends before its claim is corrupt.
TEST_F(OraTest, RefusesEntriesThatBreakTheirStatedSize) {
    folder.WritePicture("a.png", Pixels(1, 1, {kRed}));
    const std::string stack = ImageXml(2, 2, "<stack><layer src='data/a.png'/></stack>");
    const struct {
        const char* what;
        ZipEntry entry;
        std::string name;
        uint32_t statedSize;
        const char* reason;
    } cases[] = {
        {"a stack.xml bomb",
         {"stack.xml", stack, false, kBombBytes},
         "stack.xml",
         uint32_t(stack.size()),
         "doc.ora: stack.xml: the entry expands past its stated size of"},
        // The signature and header, then a private chunk of 100000 bytes that the reader skips
        // by reading it: past the claim.
        {"a layer bomb",
         {"data/a.png",
          folder.ReadBytes("a.png").substr(0, 33) + std::string("\0\1\x86\xa0prVt", 8), false,
          kBombBytes},
         "data/a.png",
         1000,
         "doc.ora: data/a.png: the entry expands past its stated size of 1000 bytes"},
        {"a short stack.xml",
         {"stack.xml", stack},
         "stack.xml",
         uint32_t(stack.size() + 10),
         "doc.ora: stack.xml: corrupt entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ZipEntry> entries = {
            Mimetype(), {"stack.xml", stack}, {"data/a.png", folder.ReadBytes("a.png")}};
        for (ZipEntry& entry : entries) {
            if (entry.name == c.entry.name) entry = c.entry;
        }
        WriteZip(folder.Path("honest.ora"), entries);
        const std::string honest = folder.ReadBytes("honest.ora");
        folder.WriteBytes("doc.ora", WithStatedSize(honest, c.name, c.statedSize));
        std::filesystem::remove(folder.Path("honest.ora"));
        EXPECT_LT(honest.size(), 4u << 20) << "the archive should be small";
        // The peak a child shows counts the test's own memory too (it starts as a copy of the
        // test), so it is measured against a run that reads no document.
        const long baseline = folder.Tool({"--version"}).peakKilobytes;
        const ToolRun run = ExpectRefused({"merge", "-o", "out.png", "doc.ora"}, c.reason);
        EXPECT_LT(run.peakKilobytes, baseline + kExtraKilobytesAllowed);
    }
}

// A document's outputs are the tool's: a listing that standard output cannot take fails, the null
// device checks a document without keeping it, and an image the machine cannot hold is said so.
TEST_F(OraTest, ADocumentsOutputsFollowTheToolsRules) {
    WriteDocument("doc.ora", ImageXml(2, 1, "<stack><layer src='data/a.png'/></stack>"),
                  {{"a.png", Pixels(1, 1, {kRed})}});
    ToolStreams full;
    full.outputPath = "/dev/full";
    const ToolRun listed = folder.ToolWith({"merge", "--list", "doc.ora"}, full);
    EXPECT_EQ(listed.status, 2);
    EXPECT_EQ(listed.err, "pixcomp: standard output: cannot write: No space left on device\n");

    const auto before = folder.Files();
    const ToolRun checked = folder.Tool({"merge", "-o", "/dev/null", "doc.ora"});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.out, "/dev/null: canvas x=0 y=0 width=2 height=1\n");
    EXPECT_EQ(folder.Files(), before);
#if !defined(__SANITIZE_ADDRESS__)  // its shadow memory does not fit a limited address space
    WriteDocument("huge.ora", ImageXml(20000, 20000, "<stack><layer src='data/a.png'/></stack>"),
                  {{"a.png", Pixels(1, 1, {kRed})}});
    ToolStreams limited;
    limited.addressSpaceKilobytes = 1'000'000;
    const ToolRun huge = folder.ToolWith({"merge", "-o", "out.png", "huge.ora"}, limited);
    EXPECT_EQ(huge.status, 2);
    EXPECT_EQ(huge.err,
              "pixcomp: out.png: the canvas of 20000 x 20000 pixels (1600000000 bytes) could not "
              "be allocated\n");
#endif
}

// A document is merged alone and places its own layers; --list writes nothing.
TEST_F(OraTest, RefusesADocumentMixedWithOtherArguments) {
    folder.WritePicture("a.png", Pixels(1, 1, {kRed}));
    WriteDocument("doc.ora", ImageXml(1, 1, "<stack><layer src='data/a.png'/></stack>"),
                  {{"a.png", Pixels(1, 1, {kRed})}});
    const struct {
        std::vector<std::string> arguments;
        const char* reason;
    } cases[] = {
        {{"merge", "-o", "out.png", "a.png", "doc.ora"}, "a layered document is merged alone"},
        {{"merge", "-o", "out.png", "doc.ora", "doc.ora"}, "is merged alone"},
        {{"merge", "-o", "out.png", "--at", "1,1", "doc.ora"},
         "--mode, --at and --opacity do not apply to a layered document"},
        {{"merge", "--list", "a.png"}, "--list takes one layered document"},
        {{"merge", "--json", "doc.ora"}, "--json goes with --list"},
        {{"merge", "--list", "--json", "--json", "doc.ora"}, "--json is given twice"},
        {{"merge", "--unknown-mode", "skip", "-o", "out.png", "doc.ora"},
         "--unknown-mode 'skip' is neither normal nor leave-out"},
        {{"merge", "--unknown-mode", "normal", "-o", "out.png", "a.png"},
         "a layered document is merged alone"},
        {{"merge", "--list", "-o", "out.png", "doc.ora"}, "--list writes no image"},
        {{"merge", "doc.ora"}, "missing -o OUT.png"},
        {{"merge", "-o", "out.png", "-o", "other.png", "doc.ora"}, "-o/--output is given twice"},
        // One reading of the command line: a document's merge reads no layer option's value,
        {{"merge", "-o", "out.png", "--mode", "glow", "doc.ora"}, "do not apply to a layered"},
        // an unknown option makes it a layer merge, which knows no --list,
        {{"merge", "-o", "out.png", "--list", "--glow", "doc.ora"}, "unknown option '--list'"},
        {{"merge", "-o", "out.png", "--glow", "-o", "b.png", "doc.ora"}, "unknown option '--glow'"},
        // and a second -o is refused before any layer option's value is read.
        {{"merge", "--mode", "glow", "-o", "a.png", "-o", "b.png", "a.png"}, "given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        ExpectRefused(c.arguments, c.reason);
        EXPECT_NE(folder.Tool(c.arguments).err.find("(see pixcomp merge --help)"),
                  std::string::npos);
    }
    // The extension is read in any letter case.
    std::filesystem::rename(folder.Path("doc.ora"), folder.Path("DOC.ORA"));
    EXPECT_EQ(Flatten("DOC.ORA", 1, 1).pixels, std::vector<Color32>{kRed});
}

}  // namespace
}  // namespace pixcomp::test

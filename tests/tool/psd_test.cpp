// End-to-end tests of `pixcomp merge` on Photoshop documents: each test writes its .psd with
// the tests' own writer (support/PsdWriter.h) and checks the flattened bytes against an
// OpenRaster document of the same layers and against the same layers merged from PNG files with
// --mode, --at and --opacity; bad documents are refused with one line, status 2, nothing written.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ArchiveRecords.h"
#include "support/PixcompTest.h"
#include "support/PsdWriter.h"
#include "tool/Refusals.h"
#include "tool/ToolRunner.h"

namespace pixcomp::test {
namespace {

using psd::Compression;

// The mapped keys, with the names `merge --mode` takes and the ops an OpenRaster document
// writes (empty where OpenRaster has none).
struct KeyCase {
    const char* key;
    const char* mode;
    const char* op;
};
constexpr KeyCase kKeys[] = {
    {"norm", "Normal", "svg:src-over"},
    {"mul ", "Multiply", "svg:multiply"},
    {"scrn", "Screen", "svg:screen"},
    {"over", "Overlay", "svg:overlay"},
    {"dark", "Darken", "svg:darken"},
    {"lite", "Lighten", "svg:lighten"},
    {"div ", "ColorDodge", "svg:color-dodge"},
    {"idiv", "ColorBurn", "svg:color-burn"},
    {"hLit", "HardLight", "svg:hard-light"},
    {"sLit", "SoftLight", "svg:soft-light"},
    {"diff", "Difference", "svg:difference"},
    {"smud", "Exclusion", "svg:exclusion"},
    {"hue ", "Hue", "svg:hue"},
    {"sat ", "Saturation", "svg:saturation"},
    {"colr", "ColorBlend", "svg:color"},
    {"lum ", "Luminosity", "svg:luminosity"},
    {"lddg", "Addition", "svg:plus"},
    {"fsub", "Subtract", ""},
    {"fdiv", "Divide", ""},
};

constexpr Compression kCompressions[] = {Compression::Raw, Compression::Rle, Compression::Zip,
                                         Compression::ZipPredicted};

// Varied colours and alphas, with runs for PackBits to find, different for each `seed`.
std::vector<Color32> Varied(int32_t width, int32_t height, int seed) {
    static constexpr uint8_t kAlphas[] = {255, 200, 128, 64, 255, 0, 230};
    std::vector<Color32> pixels;
    for (int i = 0; i < width * height; ++i) {
        const int k = (i % 5 == 4 ? i - 1 : i) + 7 * seed;
        pixels.push_back({uint8_t(37 * k + 11), uint8_t(91 * k + 5 * seed), uint8_t(53 * k + 200),
                          kAlphas[(k + seed) % 7]});
    }
    return pixels;
}

psd::Layer Layer(std::string name, int32_t left, int32_t top, int32_t width, int32_t height,
                 int seed) {
    psd::Layer layer;
    layer.name = std::move(name);
    layer.left = left;
    layer.top = top;
    layer.width = width;
    layer.height = height;
    layer.pixels = Varied(width, height, seed);
    layer.compression = kCompressions[seed % 4];
    return layer;
}

// k/255 as the shortest decimal that reads back as the same float.
std::string Opacity(uint8_t k) {
    char text[32];
    const float value = k == 255 ? 1.0f : float(k) / 255.0f;
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// With PIXCOMP_FUZZ_SEEDS set to a folder, every document the tests write goes there as a seed
// of the Photoshop fuzz target (under psd/, named by a hash of its bytes).
void KeepSeed(const std::string& bytes) {
    const char* seeds = std::getenv("PIXCOMP_FUZZ_SEEDS");
    if (seeds == nullptr) return;
    const std::filesystem::path folder = std::filesystem::path(seeds) / "psd";
    std::filesystem::create_directories(folder);
    char name[32];
    std::snprintf(name, sizeof name, "%016zx", std::hash<std::string>()(bytes));
    std::ofstream(folder / name, std::ios::binary) << bytes;
}

// The OpenRaster op of a key, or "" where OpenRaster has none.
std::string Op(const std::string& key) {
    for (const KeyCase& c : kKeys) {
        if (c.key == key) return c.op;
    }
    return "";
}

class PsdTest : public HostTest {
  protected:
    void WritePsd(const std::string& name, const psd::Document& document) {
        const std::string bytes = psd::Write(document);
        KeepSeed(bytes);
        folder.WriteBytes(name, bytes);
    }

    // The same layers as an OpenRaster document: each layer's PNG, its place, op, opacity and
    // visibility; each group a stack, isolated where the Photoshop group is.
    void WriteOra(const std::string& name, const psd::Document& document) {
        std::vector<fuzz::ArchiveRecord> entries = {{"mimetype", "image/openraster"}};
        std::vector<std::string> open = {""};  // the stacks' contents, innermost last
        int index = 0;
        for (const psd::Layer& layer : document.layers) {
            if (layer.section == 3) {
                open.emplace_back();
                continue;
            }
            std::string element;
            const std::string common = " name='" + layer.name + "' opacity='" +
                                       Opacity(layer.opacity) + "'" +
                                       (layer.hidden ? " visibility='hidden'" : "");
            if (layer.section != 0) {
                const bool pass = layer.sectionKey == "pass";
                element = "<stack" + common + (pass ? "" : " isolation='isolate'") +
                          " composite-op='" + (pass ? "svg:src-over" : Op(layer.sectionKey)) +
                          "'>" + open.back() + "</stack>";
                open.pop_back();
            } else {
                const std::string png = "l" + std::to_string(index++) + ".png";
                folder.WritePicture(png, {layer.width, layer.height, layer.pixels});
                entries.push_back({"data/" + png, folder.ReadBytes(png)});
                element = "<layer" + common + " src='data/" + png + "' x='" +
                          std::to_string(layer.left) + "' y='" + std::to_string(layer.top) +
                          "' composite-op='" + Op(layer.key) + "'/>";
            }
            open.back() = element + open.back();  // stack.xml lists the top first
        }
        entries.push_back({"stack.xml", "<image w='" + std::to_string(document.width) + "' h='" +
                                            std::to_string(document.height) + "'><stack>" +
                                            open.back() + "</stack></image>"});
        folder.WriteBytes(name, fuzz::ZipStored(entries));
    }

    Picture Flatten(const std::string& document, const std::vector<std::string>& options = {}) {
        std::vector<std::string> arguments = {"merge"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {"-o", "flat.png", document});
        const ToolRun run = folder.Tool(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        last = run;
        return folder.ReadPicture("flat.png");
    }

    // The flat layers (no groups) merged from PNG files: each layer where --at puts it, with
    // --mode and --opacity, and the part of the canvas over the image.
    Picture MergePngs(const psd::Document& document) {
        std::vector<std::string> arguments = {"merge", "-o", "merged.png"};
        int index = 0;
        for (const psd::Layer& layer : document.layers) {
            if (layer.hidden) continue;
            const std::string png = "p" + std::to_string(index++) + ".png";
            folder.WritePicture(png, {layer.width, layer.height, layer.pixels});
            std::string mode;
            for (const KeyCase& c : kKeys) {
                if (c.key == layer.key) mode = c.mode;
            }
            const int32_t y = document.height - layer.top - layer.height;
            arguments.insert(
                arguments.end(),
                {"--mode", mode, "--at", std::to_string(layer.left) + "," + std::to_string(y)});
            if (layer.opacity != 255)
                arguments.insert(arguments.end(), {"--opacity", Opacity(layer.opacity)});
            arguments.push_back(png);
        }
        const ToolRun run = folder.Tool(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        RectInt canvas{};
        std::sscanf(run.out.c_str(), "merged.png: canvas x=%d y=%d width=%d height=%d", &canvas.x,
                    &canvas.y, &canvas.width, &canvas.height);
        const Picture whole = folder.ReadPicture("merged.png");
        Picture part{document.width, document.height, {}};
        for (int32_t row = 0; row < document.height; ++row) {
            const int32_t canvasRow = canvas.y + canvas.height - document.height + row;
            for (int32_t column = 0; column < document.width; ++column) {
                part.pixels.push_back(whole.At(column - canvas.x, canvasRow));
            }
        }
        return part;
    }

    ToolRun ExpectRefused(const std::vector<std::string>& arguments, const std::string& reason) {
        return ExpectRefusedIn(folder, arguments, reason);
    }

    ToolFolder folder;
    ToolRun last;
};

// A paper layer under the whole image, then one layer for every mapped key: each at its own
// offset (some partly outside), opacity and compression, one hidden.
psd::Document EveryKey(bool psb) {
    psd::Document document;
    document.width = 7;
    document.height = 6;
    document.psb = psb;
    document.layers.push_back(Layer("paper", 0, 0, 7, 6, 1));
    int seed = 2;
    for (const KeyCase& c : kKeys) {
        psd::Layer layer =
            Layer(c.key, seed % 5 - 1, seed % 4 - 1, 2 + seed % 3, 2 + seed % 2, seed);
        layer.key = c.key;
        layer.opacity = uint8_t(seed % 3 == 0 ? 255 : 40 * seed + 7);
        layer.hidden = seed == 9;
        document.layers.push_back(layer);
        ++seed;
    }
    return document;
}

TEST_F(PsdTest, EveryKeyFlattensToTheBytesOfThePngMerge) {
    for (const bool psb : {false, true}) {
        SCOPED_TRACE(psb ? "psb" : "psd");
        const psd::Document document = EveryKey(psb);
        WritePsd("doc.psd", document);
        const Picture flat = Flatten("doc.psd");
        EXPECT_EQ(last.out, "flat.png: canvas x=0 y=0 width=7 height=6\n");
        EXPECT_EQ(flat.pixels, MergePngs(document).pixels);
    }
}

// Groups that pass through and groups merged on their own (by their key, or by an opacity
// below full), nested, one hidden with all its layers: the bytes of the same OpenRaster
// document, whose stacks the suite of OpenRaster proves against PNG merges.
TEST_F(PsdTest, GroupsFlattenToTheBytesOfTheSameOpenRasterDocument) {
    psd::Document document;
    document.width = 6;
    document.height = 5;
    document.layers = {
        Layer("paper", 0, 0, 6, 5, 1),
        psd::GroupEnd(),
        Layer("a", 1, 1, 3, 3, 2),
        psd::GroupEnd(),
        Layer("b", -1, 2, 3, 2, 3),
        Layer("c", 2, 0, 2, 2, 4),
        psd::Group("inner", "mul ", 200),
        Layer("d", 3, 3, 3, 3, 5),
        psd::Group("through", "pass"),
        psd::GroupEnd(),
        Layer("e", 0, 0, 2, 2, 6),
        psd::Group("faded", "pass", 128),
        psd::GroupEnd(),
        Layer("f", 0, 0, 6, 5, 7),
        psd::Group("gone", "norm", 255, true),
        Layer("g", 4, 1, 2, 4, 8),
    };
    document.layers[2].key = "scrn";
    document.layers[4].key = "over";
    document.layers[4].opacity = 99;
    document.layers[7].key = "diff";
    document.layers[10].key = "hLit";
    document.layers[15].key = "lum ";
    document.layers[15].opacity = 170;
    WritePsd("doc.psd", document);
    WriteOra("doc.ora", document);
    const Picture fromOra = Flatten("doc.ora");
    EXPECT_EQ(Flatten("doc.psd").pixels, fromOra.pixels);

    // The listing: document coordinates, every layer of the hidden group hidden, pass-through
    // groups below full opacity isolated.
    const ToolRun listed = folder.Tool({"merge", "--list", "doc.psd"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::vector<std::string> expected = {
        "doc.psd: Photoshop, 6 x 5, 8 layers, bottom first; x, y are the top-left pixel, y down "
        "from the image's top row",
        "layer 'paper': x=0 y=0 width=6 height=5, Normal (norm), opacity 1",
        "group 'through': x=0 y=0 width=6 height=5, passes through, Normal (pass), opacity 1",
        "  layer 'a': x=1 y=1 width=3 height=3, Screen (scrn), opacity 1",
        "  group 'inner': x=0 y=0 width=4 height=4, isolated, Multiply (mul ), opacity 0.78431374",
        "    layer 'b': x=-1 y=2 width=3 height=2, Overlay (over), opacity 0.3882353",
        "    layer 'c': x=2 y=0 width=2 height=2, Normal (norm), opacity 1",
        "  layer 'd': x=3 y=3 width=3 height=3, Difference (diff), opacity 1",
        "group 'faded': x=0 y=0 width=2 height=2, isolated, Normal (pass), opacity 0.5019608",
        "  layer 'e': x=0 y=0 width=2 height=2, HardLight (hLit), opacity 1",
        "group 'gone': nothing to merge, isolated, Normal (norm), opacity 1, hidden",
        "  layer 'f': x=0 y=0 width=6 height=5, Normal (norm), opacity 1, hidden (in a hidden "
        "group)",
        "layer 'g': x=4 y=1 width=2 height=4, Luminosity (lum ), opacity 0.6666667",
    };
    EXPECT_EQ(Lines(listed.out), expected);
}

// Grey documents put their one channel into red, green and blue.
TEST_F(PsdTest, GreyDocumentsFlattenAsGreyPngs) {
    psd::Document document;
    document.width = 3;
    document.height = 2;
    document.mode = 1;
    psd::Layer layer = Layer("grey", 0, 0, 3, 2, 5);
    for (Color32& pixel : layer.pixels) pixel.g = pixel.b = pixel.r;
    document.layers = {layer};
    WritePsd("grey.psd", document);
    EXPECT_EQ(Flatten("grey.psd").pixels, MergePngs(document).pixels);
}

// What the format holds beyond modes and opacities: a disabled mask, text and smart objects are
// merged from their pixels, fill opacity is a second AddOpacity; clipping, an enabled mask,
// effects, adjustment and fill layers are refused by the merge, naming the layer and the
// feature, and shown by the listing.
TEST_F(PsdTest, FeaturesAreMergedByTheirRuleOrRefusedNamingTheLayer) {
    psd::Document plain;
    plain.width = 3;
    plain.height = 3;
    plain.layers = {Layer("base", 0, 0, 3, 3, 1), Layer("top", 1, 1, 2, 2, 2)};
    WritePsd("plain.psd", plain);
    const Picture expected = Flatten("plain.psd");

    const struct {
        const char* what;
        void (*change)(psd::Layer&);
        const char* listed;
    } merged[] = {
        {"a disabled mask", [](psd::Layer& l) { l.maskEnabled = false; },
         "layer mask (disabled: not applied)"},
        {"text",
         [](psd::Layer& l) {
             l.blocks.push_back({"TySh", "xx"});
         },
         "text (its rendered pixels)"},
        {"a smart object",
         [](psd::Layer& l) {
             l.blocks.push_back({"SoLd", "x"});
         },
         "smart object (its rendered pixels)"},
    };
    for (const auto& c : merged) {
        SCOPED_TRACE(c.what);
        psd::Document document = plain;
        c.change(document.layers[1]);
        WritePsd("doc.psd", document);
        EXPECT_EQ(Flatten("doc.psd").pixels, expected.pixels);
        EXPECT_NE(folder.Tool({"merge", "--list", "doc.psd"}).out.find(c.listed),
                  std::string::npos);
    }

    // Fill opacity: AddOpacity at the opacity, then at the fill opacity.
    psd::Document filled = plain;
    filled.layers[1].opacity = 200;
    filled.layers[1].fill = 100;
    WritePsd("doc.psd", filled);
    const Picture withFill = Flatten("doc.psd");
    folder.WritePicture("top.png", {2, 2, plain.layers[1].pixels});
    ASSERT_EQ(folder.Tool({"opacity", "top.png", Opacity(200), "-o", "once.png"}).status, 0);
    ASSERT_EQ(folder.Tool({"opacity", "once.png", Opacity(100), "-o", "twice.png"}).status, 0);
    folder.WritePicture("base.png", {3, 3, plain.layers[0].pixels});
    ASSERT_EQ(
        folder.Tool({"merge", "-o", "expected.png", "base.png", "--at", "1,0", "twice.png"}).status,
        0);
    EXPECT_EQ(withFill.pixels, folder.ReadPicture("expected.png").pixels);

    const struct {
        const char* what;
        void (*change)(psd::Layer&);
        const char* reason;
    } refused[] = {
        {"effects",
         [](psd::Layer& l) {
             l.blocks.push_back({"lfx2", "xxxx"});
         },
         "layer effects (lfx2)"},
        {"an adjustment",
         [](psd::Layer& l) {
             l.blocks.push_back({"levl", "xx"});
         },
         "an adjustment layer (levl)"},
        {"a fill layer",
         [](psd::Layer& l) {
             l.blocks.push_back({"SoCo", "xx"});
         },
         "a fill layer (SoCo)"},
        {"a vector mask",
         [](psd::Layer& l) {
             l.blocks.push_back({"vmsk", "xx"});
         },
         "a vector mask"},
        {"a key with no mode", [](psd::Layer& l) { l.key = "lbrn"; },
         "blend key 'lbrn' (linear burn) has no blend mode in the library"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        psd::Document document = plain;
        c.change(document.layers[1]);
        WritePsd("doc.psd", document);
        ExpectRefused({"merge", "-o", "out.png", "doc.psd"},
                      std::string("doc.psd: layer 'top': ") + c.reason);
        const ToolRun listed = folder.Tool({"merge", "--list", "doc.psd"});
        EXPECT_EQ(listed.status, 0);
        EXPECT_NE(listed.out.find(std::string("; refused: ") + c.reason), std::string::npos)
            << listed.out;
        // Hidden, the layer is left out and nothing is refused.
        document.layers[1].hidden = true;
        WritePsd("doc.psd", document);
        Flatten("doc.psd");
        EXPECT_EQ(last.err, "");
    }
}

// A clipped layer: merged with its base on their own onto the base's rectangle, the result
// keeps the base's alpha and goes onto the image with the base's mode and opacity. Written
// out step by step with the tool's own commands.
TEST_F(PsdTest, ClippedLayersKeepTheirBasesAlpha) {
    psd::Document document;
    document.width = 5;
    document.height = 5;
    psd::Layer base = Layer("base", 1, 1, 3, 3, 2);
    for (size_t i = 0; i < base.pixels.size(); ++i) base.pixels[i].a = i % 3 == 0 ? 0 : 255;
    base.key = "scrn";
    base.opacity = 200;
    psd::Layer shade = Layer("shade", 0, 0, 3, 3, 3);
    shade.key = "mul ";
    shade.opacity = 128;
    shade.clipping = 1;
    psd::Layer hiddenClip = Layer("ghost", 1, 1, 3, 3, 4);
    hiddenClip.clipping = 1;
    hiddenClip.hidden = true;
    document.layers = {Layer("paper", 0, 0, 5, 5, 1), base, shade, hiddenClip};
    WritePsd("doc.psd", document);
    const Picture flat = Flatten("doc.psd");

    // The shade cut to the base's rectangle: its columns and rows 1 and 2, which are the base's
    // columns and rows 0 and 1.
    Picture cut{2, 2, {}};
    for (int32_t row = 1; row < 3; ++row) {
        for (int32_t column = 1; column < 3; ++column)
            cut.pixels.push_back(shade.pixels[row * 3 + column]);
    }
    folder.WritePicture("base.png", {3, 3, base.pixels});
    folder.WritePicture("cut.png", cut);
    folder.WritePicture("paper.png", {5, 5, document.layers[0].pixels});
    const auto run = [&](const std::vector<std::string>& arguments) {
        const ToolRun done = folder.Tool(arguments);
        ASSERT_EQ(done.status, 0) << done.err;
    };
    run({"merge", "-o", "run.png", "base.png", "--mode", "multiply", "--at", "0,1", "--opacity",
         Opacity(128), "cut.png"});
    Picture kept = folder.ReadPicture("run.png");
    for (size_t i = 0; i < kept.pixels.size(); ++i) {
        kept.pixels[i].a = base.pixels[i].a;
        if (kept.pixels[i].a == 0) kept.pixels[i] = {0, 0, 0, 0};
    }
    folder.WritePicture("kept.png", kept);
    run({"opacity", "kept.png", Opacity(200), "-o", "faded.png"});
    run({"merge", "-o", "expected.png", "paper.png", "--mode", "screen", "--at", "1,1",
         "faded.png"});
    EXPECT_EQ(flat.pixels, folder.ReadPicture("expected.png").pixels);

    // Nothing to clip to: a clipped layer first in its group, or above a group.
    psd::Document first = document, onGroup = document;
    first.layers = {psd::GroupEnd(), shade, psd::Group("g")};
    onGroup.layers = {psd::GroupEnd(), base, psd::Group("g"), shade};
    WritePsd("first.psd", first);
    WritePsd("group.psd", onGroup);
    ExpectRefused({"merge", "-o", "out.png", "first.psd"},
                  "first.psd: layer 'shade': clipped, with no layer below it in its group to clip "
                  "to");
    ExpectRefused({"merge", "-o", "out.png", "group.psd"},
                  "group.psd: layer 'shade': clipped to a group, which the merge does not do");

    const ToolRun listed = folder.Tool({"merge", "--list", "doc.psd"});
    EXPECT_NE(listed.out.find("layer 'shade': x=0 y=0 width=3 height=3, Multiply (mul ), opacity "
                              "0.5019608, clipped (keeps the alpha of the layer it clips to)"),
              std::string::npos)
        << listed.out;
}

// An enabled mask scales every alpha a by its value m as (a x m + 127) / 255, the mask's
// default value outside its rectangle, which may lie partly off the layer.
TEST_F(PsdTest, EnabledMasksScaleAlphaByTheRoundedProduct) {
    for (const Compression compression : kCompressions) {
        psd::Document document;
        document.width = 5;
        document.height = 4;
        psd::Layer layer = Layer("masked", 1, 0, 4, 4, 3);
        layer.compression = compression;
        psd::Layer masked = layer;
        masked.maskEnabled = true;
        masked.maskRect = std::array<int32_t, 4>{1, 0, 3, 2};  // top 1, left 0, 3 x 2
        masked.maskPlane = std::string("\x00\x40\x80\xff\x11\xc8", 6);
        masked.maskDefault = 90;
        document.layers = {Layer("paper", 0, 0, 5, 4, 1), masked};
        WritePsd("doc.psd", document);
        const Picture flat = Flatten("doc.psd");
        // The expected alphas, pixel by pixel: image column 1 + c, row r.
        for (int32_t row = 0; row < 4; ++row) {
            for (int32_t column = 0; column < 4; ++column) {
                const int32_t x = 1 + column, y = row;
                const bool inside = x < 3 && y >= 1 && y < 3;
                const unsigned m = inside ? uint8_t(masked.maskPlane[(y - 1) * 3 + x]) : 90;
                Color32& pixel = layer.pixels[size_t(row) * 4 + column];
                pixel.a = uint8_t((pixel.a * m + 127) / 255);
            }
        }
        document.layers[1] = layer;
        WritePsd("expected.psd", document);
        EXPECT_EQ(flat.pixels, Flatten("expected.psd").pixels);
    }
}

// A key with no mode, merged anyway: as Normal, or left out, with one warning line per layer.
TEST_F(PsdTest, UnknownModesMergeAsNormalOrAreLeftOutWithAWarning) {
    psd::Document document;
    document.width = 3;
    document.height = 3;
    document.layers = {Layer("base", 0, 0, 3, 3, 1), Layer("burn", 1, 1, 2, 2, 2),
                       Layer("pin", 0, 1, 2, 2, 3)};
    psd::Document normal = document, without = document;
    without.layers.erase(without.layers.begin() + 1, without.layers.end());
    document.layers[1].key = "lbrn";
    document.layers[2].key = "pLit";
    WritePsd("doc.psd", document);
    WritePsd("normal.psd", normal);
    WritePsd("without.psd", without);
    const Picture asNormal = Flatten("doc.psd", {"--unknown-mode", "normal"});
    EXPECT_EQ(Lines(last.err),
              (std::vector<std::string>{
                  "doc.psd: layer 'burn': blend key 'lbrn' (linear burn) has no blend mode in the "
                  "library: merged as Normal",
                  "doc.psd: layer 'pin': blend key 'pLit' (pin light) has no blend mode in the "
                  "library: merged as Normal"}));
    EXPECT_EQ(asNormal.pixels, Flatten("normal.psd").pixels);
    const Picture leftOut = Flatten("doc.psd", {"--unknown-mode", "leave-out"});
    EXPECT_EQ(Lines(last.err).size(), 2u);
    EXPECT_NE(last.err.find("has no blend mode in the library: left out"), std::string::npos);
    EXPECT_EQ(leftOut.pixels, Flatten("without.psd").pixels);

    // OpenRaster's ops with no mode alike (the writer gives these keys no op).
    WriteOra("doc.ora", document);
    EXPECT_EQ(Flatten("doc.ora", {"--unknown-mode", "leave-out"}).pixels, leftOut.pixels);
    EXPECT_NE(last.err.find("doc.ora: stack.xml line 1: layer 'burn': composite-op '' has no "
                            "blend mode in the library"),
              std::string::npos)
        << last.err;
    EXPECT_EQ(Flatten("doc.ora", {"--unknown-mode", "normal"}).pixels, asNormal.pixels);
}

// Found by content: a name without an extension, and standard input, for both formats.
TEST_F(PsdTest, DocumentsAreFoundByTheirContent) {
    psd::Document document = EveryKey(false);
    std::erase_if(document.layers, [](const psd::Layer& layer) { return Op(layer.key).empty(); });
    WritePsd("doc.psd", document);
    WriteOra("doc.ora", document);
    const Picture expected = Flatten("doc.psd");
    for (const char* name : {"doc.psd", "doc.ora"}) {
        SCOPED_TRACE(name);
        std::filesystem::copy_file(folder.Path(name), folder.Path("painting"),
                                   std::filesystem::copy_options::overwrite_existing);
        EXPECT_EQ(Flatten("painting").pixels, expected.pixels);
        ToolStreams streams;
        streams.input = folder.ReadBytes(name);
        const ToolRun piped = folder.ToolWith({"merge", "-o", "piped.png", "-"}, streams);
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(folder.ReadPicture("piped.png").pixels, expected.pixels);
        const ToolRun listed = folder.ToolWith({"merge", "--list", "-"}, streams);
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.out.rfind("standard input: ", 0), 0u) << listed.out;
    }
    // A PNG on standard input is no document to list.
    ToolStreams png;
    folder.WritePicture("a.png", {1, 1, {Color32{1, 2, 3, 4}}});
    png.input = folder.ReadBytes("a.png");
    const ToolRun listed = folder.ToolWith({"merge", "--list", "-"}, png);
    EXPECT_EQ(listed.status, 2);
    EXPECT_EQ(Lines(listed.err),
              std::vector<std::string>{"pixcomp: standard input: not a layered document (it "
                                       "starts neither with 8BPS nor as a zip archive whose first "
                                       "entry is mimetype)"});
}

// --list --json: the same plan as one JSON object, for either format.
TEST_F(PsdTest, ListsAsJson) {
    psd::Document document;
    document.width = 4;
    document.height = 3;
    document.layers = {Layer("base", -1, 0, 3, 2, 1), psd::GroupEnd(), Layer("burn", 1, 1, 2, 2, 2),
                       psd::Group("g", "pass", 255, true)};
    document.layers[2].key = "lbrn";
    WritePsd("doc.psd", document);
    const ToolRun run = folder.Tool({"merge", "--list", "--json", "doc.psd"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string expected =
        "{\"document\": \"doc.psd\", \"format\": \"Photoshop\", \"width\": 4, \"height\": 3, "
        "\"opacity\": 1, \"hidden\": false, \"refusal\": null, \"layers\": [\n"
        "  {\"kind\": \"layer\", \"name\": \"base\", \"depth\": 0, \"src\": \"\", \"rect\": "
        "{\"x\": -1, \"y\": 0, \"width\": 3, \"height\": 2}, \"covered\": {\"x\": 0, \"y\": 0, "
        "\"width\": 2, \"height\": 2}, \"mode\": \"Normal\", \"op\": \"norm\", \"opacity\": 1, "
        "\"fill\": 1, \"clipped\": false, \"hidden\": false, \"features\": [], \"refusal\": null, "
        "\"warning\": null},\n"
        "  {\"kind\": \"group\", \"name\": \"g\", \"depth\": 0, \"covered\": null, \"isolated\": "
        "false, \"mode\": \"Normal\", \"op\": \"pass\", \"opacity\": 1, \"fill\": 1, \"clipped\": "
        "false, \"hidden\": "
        "true, \"features\": [], \"refusal\": null, \"warning\": null},\n"
        "  {\"kind\": \"layer\", \"name\": \"burn\", \"depth\": 1, \"src\": \"\", \"rect\": "
        "{\"x\": 1, \"y\": 1, \"width\": 2, \"height\": 2}, \"covered\": {\"x\": 1, \"y\": 1, "
        "\"width\": 2, \"height\": 2}, \"mode\": null, \"op\": \"lbrn\", \"opacity\": 1, "
        "\"fill\": 1, \"clipped\": false, \"hidden\": true, \"features\": [], \"refusal\": null, "
        "\"warning\": null}\n"
        "]}\n";
    EXPECT_EQ(run.out, expected);
    WriteOra("doc.ora", document);
    const ToolRun ora = folder.Tool({"merge", "--list", "--json", "doc.ora"});
    ASSERT_EQ(ora.status, 0) << ora.err;
    EXPECT_EQ(ora.out.rfind("{\"document\": \"doc.ora\", \"format\": \"OpenRaster\", \"width\": "
                            "4, \"height\": 3",
                            0),
              0u)
        << ora.out;
}

// ---- Refusals -----------------------------------------------------------------------------------

std::string Replaced(std::string bytes, size_t at, const std::string& with) {
    return bytes.replace(at, with.size(), with);
}

std::string BigEndian(uint64_t value, int bytes) {
    std::string text;
    for (int i = bytes - 1; i >= 0; --i) text += char(value >> (8 * i));
    return text;
}

TEST_F(PsdTest, RefusesBadDocumentsWithOneLineAndWritesNothing) {
    psd::Document good;
    good.width = 4;
    good.height = 3;
    good.layers = {Layer("ink", 0, 0, 4, 3, 1)};
    const std::string bytes = psd::Write(good);
    // Where the pieces of the one layer's record lie: the header's 26 bytes, two empty
    // sections, the layer and mask length, the layer info length and the count.
    constexpr size_t kRecord = 26 + 4 + 4 + 4 + 4 + 2;
    constexpr size_t kChannels = kRecord + 16 + 2;  // the first channel's id and length
    const auto with = [&](auto change) {
        psd::Document document = good;
        change(document);
        return psd::Write(document);
    };
    const auto compressed = [&](Compression compression) {
        return with([&](psd::Document& d) { d.layers[0].compression = compression; });
    };
    const std::string rle = compressed(Compression::Rle), zip = compressed(Compression::Zip);
    const std::string psb = with([](psd::Document& d) { d.psb = true; });
    const std::string grey = with([](psd::Document& d) { d.mode = 1; });
    // The first channel's data follows the record, whose last block is its name (`luni`: the
    // key, the length and 4 + 2 x 3 bytes).
    const auto dataAt = [](const std::string& document) { return document.find("luni") + 18; };
    constexpr size_t kPsbRecord = 26 + 4 + 4 + 8 + 8 + 2;
    const struct {
        const char* what;
        std::string bytes;
        const char* reason;
        bool listed = false;  // a fault in the pixels: the listing reads none
    } cases[] = {
        {"no signature", "GIF89a",
         "doc.psd: not a Photoshop document (it does not start with 8BPS)"},
        {"empty", "", "doc.psd: not a Photoshop document"},
        {"a cut header", bytes.substr(0, 20), "doc.psd: truncated: the header needs"},
        {"version 3", Replaced(bytes, 4, BigEndian(3, 2)), "version 3 is neither 1 (PSD) nor 2"},
        {"16 bits", with([](psd::Document& d) { d.depth = 16; }),
         "16 bits per channel: only documents of 8 bits per channel are read"},
        {"32 bits", with([](psd::Document& d) { d.depth = 32; }), "32 bits per channel"},
        {"1 bit", with([](psd::Document& d) { d.depth = 1; }), "1 bit per channel"},
        {"CMYK", with([](psd::Document& d) { d.mode = 4; }),
         "a document in CMYK: only RGB and grayscale documents are read"},
        {"Lab", with([](psd::Document& d) { d.mode = 9; }), "a document in Lab"},
        {"indexed", with([](psd::Document& d) { d.mode = 2; }), "a document in indexed colour"},
        {"no channels", Replaced(bytes, 12, BigEndian(0, 2)), "the header states 0 channels"},
        {"too wide for PSD", Replaced(bytes, 18, BigEndian(30001, 4)),
         "the image is 30001 x 3: each side is 1 to 30000 in a PSD document"},
        {"too wide for PSB", Replaced(psb, 18, BigEndian(300001, 4)),
         "each side is 1 to 300000 in a PSB document"},
        {"past the pixel limit",
         Replaced(Replaced(psb, 14, BigEndian(40000, 4)), 18, BigEndian(40000, 4)),
         "image too large: 40000 x 40000 is 1600000000 pixels"},
        {"no layer records", with([](psd::Document& d) { d.layers.clear(); }),
         "holds no layer records, only a merged image"},
        {"a layer and mask length past the end", Replaced(bytes, 34, BigEndian(1u << 30, 4)),
         "truncated: the layer and mask information needs 1073741824 bytes"},
        {"a PSB length past the end", Replaced(psb, 34, BigEndian(uint64_t{1} << 40, 8)),
         "truncated: the layer and mask information needs 1099511627776 bytes"},
        {"a count past the records", Replaced(bytes, kRecord - 2, BigEndian(300, 2)),
         "layer record 2"},
        {"a channel length past the data", Replaced(bytes, kChannels + 2, BigEndian(1u << 31, 4)),
         "truncated: layer record 1's channel data needs 2147483648 bytes"},
        {"an inverted rectangle", Replaced(bytes, kRecord + 8, BigEndian(uint32_t(-5), 4)),
         "layer 'ink' (layer record 1) spans top 0, left 0, bottom -5, right 4"},
        {"a layer past the pixel limit",
         Replaced(Replaced(psb, kPsbRecord + 8, BigEndian(40000, 4)), kPsbRecord + 12,
                  BigEndian(40000, 4)),
         "layer 'ink' is too large: 40000 x 40000 is 1600000000 pixels"},
        {"a lower end with no group",
         with([](psd::Document& d) { d.layers.push_back(psd::GroupEnd()); }),
         "corrupt: the group whose lower end is layer record 2 has no group record above it"},
        {"a group that closes nothing",
         with([](psd::Document& d) { d.layers.push_back(psd::Group("g")); }),
         "corrupt: group 'g' (layer record 2) closes no group"},
        {"no green channel", Replaced(grey, 24, BigEndian(3, 2)),
         "layer 'ink' has no green channel"},
        {"a raw channel of the wrong size", Replaced(bytes, kChannels + 2, BigEndian(2 + 11, 4)),
         "corrupt: layer 'ink': its transparency channel holds 11 bytes, too few for its 4 x 3 "
         "pixels"},
        {"an unknown compression", Replaced(bytes, dataAt(bytes), BigEndian(7, 2)),
         "its transparency channel uses compression 7 (0 to 3 are known)"},
        {"a deflated layer claiming far more than its bytes",
         Replaced(Replaced(zip, kRecord + 8, BigEndian(20000, 4)), kRecord + 12,
                  BigEndian(20000, 4)),
         "too few for its 20000 x 20000 pixels"},
        {"a PackBits row too long", Replaced(rle, dataAt(rle) + 2, BigEndian(6, 2)),
         "corrupt: layer 'ink': its transparency channel row 1 does not decode to its width of 4 "
         "bytes",
         true},
        {"a PackBits row past the data", Replaced(rle, dataAt(rle) + 2, BigEndian(60000, 2)),
         "its transparency channel row 1 runs past its data", true},
        {"bad deflate data", Replaced(zip, dataAt(zip) + 3, "\x9d"),
         "its transparency channel holds bad deflate data (incorrect header check)", true},
        {"deflate data beyond the rectangle", Replaced(zip, kRecord + 8, BigEndian(2, 4)),
         "its transparency channel inflates to more than its 4 x 2 pixels", true},
    };
    // The peak a child shows counts the test's own memory too, so it is measured against a run
    // that reads no document.
    const long baseline = folder.Tool({"--version"}).peakKilobytes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        folder.WriteBytes("doc.psd", c.bytes);
        KeepSeed(c.bytes);
        const ToolRun run = ExpectRefused({"merge", "-o", "out.png", "doc.psd"}, c.reason);
        EXPECT_LT(run.peakKilobytes, baseline + 48 * 1024);
        if (!c.listed) {
            ExpectRefused({"merge", "--list", "doc.psd"}, c.reason);
        } else {
            EXPECT_EQ(folder.Tool({"merge", "--list", "doc.psd"}).status, 0);
        }
    }

    // Damaged pixels of a hidden layer: neither the merge nor the listing reads them.
    psd::Document hidden = good;
    hidden.layers[0].hidden = true;
    hidden.layers[0].compression = Compression::Zip;
    hidden.layers.push_back(Layer("top", 0, 0, 1, 1, 2));
    hidden.layers.back().compression = Compression::Raw;
    const auto damage = [](std::string document) {
        // The hidden layer's first channel: compression 2, then the zlib header.
        return Replaced(document, document.find(std::string("\0\2\x78", 3)) + 3, "\x9d");
    };
    psd::Document shown = hidden;
    shown.layers[0].hidden = false;
    folder.WriteBytes("doc.psd", damage(psd::Write(shown)));
    ExpectRefused({"merge", "-o", "out.png", "doc.psd"}, "holds bad deflate data");
    folder.WriteBytes("doc.psd", damage(psd::Write(hidden)));
    Flatten("doc.psd");
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(folder.Tool({"merge", "--list", "doc.psd"}).status, 0);
}

}  // namespace
}  // namespace pixcomp::test

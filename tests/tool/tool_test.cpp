// End-to-end tests of the pixcomp tool: the real binary on small PNGs that each test writes, the
// results decoded back with libpng and compared with stated arithmetic or with the library's own
// blend entries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pixcomp/documents/BlendModeNames.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <sstream>

#include "DemoSheet.h"
#include "Font.h"
#include "TestStops.h"
#include "support/PixcompTest.h"
#include "tool/ToolRunner.h"

namespace pixcomp::test {
namespace {

constexpr Color32 kClear{0, 0, 0, 0};
constexpr Color32 kRed{255, 0, 0, 255};
constexpr Color32 kBlue{0, 0, 255, 255};
constexpr Color32 kGreen{0, 255, 0, 255};
// Far below any image the failure cases claim, far above what the tool needs to refuse them.
constexpr long kPeakKilobytesAllowed = 256 * 1024;

Picture Pixels(int32_t width, int32_t height, std::vector<Color32> pixels) {
    return {width, height, std::move(pixels)};
}

class ToolTest : public HostTest {
  protected:
    // A failure is one line on standard error that names the subject and the reason, exit
    // status 2, nothing on standard output, and no file left behind.
    void ExpectFailure(const ToolRun& run, const std::string& subject, const std::string& reason,
                       const std::vector<std::string>& filesBefore) {
        EXPECT_EQ(run.status, 2) << run.err;
        const auto lines = Lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_TRUE(lines[0].starts_with("pixcomp: ")) << lines[0];
        EXPECT_NE(lines[0].find(subject), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(reason), std::string::npos) << lines[0];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(folder.Files(), filesBefore) << "a failure left a file behind";
    }

    ToolFolder folder;
};

// ---- Help and version ---------------------------------------------------------------------------

TEST_F(ToolTest, HelpNamesEverySubcommandAndEachHasItsOwn) {
    const ToolRun help = folder.Tool({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"merge", "flip", "opacity", "empty", "demo", "modes"}) {
        EXPECT_NE(help.out.find(std::string("  ") + command + " "), std::string::npos) << command;
        const ToolRun own = folder.Tool({command, "--help"});
        EXPECT_EQ(own.status, 0) << command;
        EXPECT_TRUE(own.out.starts_with(std::string("Usage: pixcomp ") + command)) << own.out;
        EXPECT_EQ(own.err, "");
    }
    // The merge's help says which way the axes run, and names every mode and the numbers taken.
    const std::string mergeHelp = folder.Tool({"merge", "-h"}).out;
    EXPECT_NE(mergeHelp.find("y grows upward"), std::string::npos);
    for (const char* mode :
         {"(Normal,", "Multiply,", "Screen,", "Overlay,", "Darken,", "Lighten,", "ColorDodge,",
          "ColorBurn,", "HardLight,", "SoftLight,", "Difference,", "Exclusion,", "Hue,",
          "Saturation,", "ColorBlend,", "Luminosity,", "Addition,", "Subtract,", "Divide)"}) {
        EXPECT_NE(mergeHelp.find(mode), std::string::npos) << mode << " in " << mergeHelp;
    }
    EXPECT_NE(mergeHelp.find("its number 0 to 18;"), std::string::npos) << mergeHelp;
    EXPECT_TRUE(folder.Files().empty());
}

// One line a mode, its BlendModes value and its name, in the order of the values.
TEST_F(ToolTest, ModesListsEveryModeWithItsValue) {
    const ToolRun run = folder.Tool({"modes"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> expected = {
        "0 Normal",      "1 Multiply",   "2 Screen",    "3 Overlay",     "4 Darken",
        "5 Lighten",     "6 ColorDodge", "7 ColorBurn", "8 HardLight",   "9 SoftLight",
        "10 Difference", "11 Exclusion", "12 Hue",      "13 Saturation", "14 ColorBlend",
        "15 Luminosity", "16 Addition",  "17 Subtract", "18 Divide"};
    EXPECT_EQ(Lines(run.out), expected);
    EXPECT_TRUE(folder.Files().empty());
}

TEST_F(ToolTest, VersionNamesTheToolAndTheLibrary) {
    const ToolRun run = folder.Tool({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("pixcomp " PIXCOMP_VERSION "\nlibrary: ")) << run.out;
}

// ---- merge --------------------------------------------------------------------------------------

TEST_F(ToolTest, MergesTwoLayersWithKnownPixels) {
    folder.WritePicture("base.png", Pixels(2, 1, {{10, 20, 30, 255}, {10, 20, 30, 255}}));
    // Over an opaque base: Normal at alpha 128 is the stated (105, 60, 40, 255); an opaque
    // Multiply is the rounded product of each channel, 10 x 200 / 255 = 8 and so on.
    folder.WritePicture("top.png", Pixels(1, 1, {{200, 100, 50, 128}}));
    folder.WritePicture("dark.png", Pixels(1, 1, {{200, 100, 50, 255}}));
    const ToolRun run = folder.Tool({"merge", "-o", "out.png", "base.png", "top.png", "--mode",
                                     "mULTiply", "--at", "1,0", "dark.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "out.png: canvas x=0 y=0 width=2 height=1\n");
    const Picture out = folder.ReadPicture("out.png");
    ASSERT_EQ(out.width, 2);
    ASSERT_EQ(out.height, 1);
    EXPECT_EQ(out.At(0, 0), (Color32{105, 60, 40, 255}));
    EXPECT_EQ(out.At(1, 0), (Color32{8, 8, 6, 255}));
}

TEST_F(ToolTest, PlacementRunsUpwardAndTheCanvasIsWrittenTopRowFirst) {
    folder.WritePicture("red.png", Pixels(1, 1, {kRed}));
    folder.WritePicture("blue.png", Pixels(1, 1, {kBlue}));
    folder.WritePicture("tall.png", Pixels(1, 2, {kGreen, kRed}));  // green on top
    const struct {
        std::vector<std::string> layers;
        const char* canvas;
        std::vector<Color32> expected;  // the written PNG, top row first
    } cases[] = {
        // Blue sits at y = 1, the higher row, so it is in the PNG's top row.
        {{"red.png", "--at", "2,1", "blue.png"},
         "canvas x=0 y=0 width=3 height=2",
         {kClear, kClear, kBlue, kRed, kClear, kClear}},
        // Top row y = 0: blue at x = 0. Then y = -1: green at x = -3; y = -2: red at x = -3.
        {{"--at", "-3,-2", "tall.png", "blue.png"},
         "canvas x=-3 y=-2 width=4 height=3",
         {kClear, kClear, kClear, kBlue, kGreen, kClear, kClear, kClear, kRed, kClear, kClear,
          kClear}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.canvas);
        std::vector<std::string> arguments = {"merge", "-o", "out.png"};
        arguments.insert(arguments.end(), c.layers.begin(), c.layers.end());
        const ToolRun run = folder.Tool(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, std::string("out.png: ") + c.canvas + "\n");
        EXPECT_EQ(folder.ReadPicture("out.png").pixels, c.expected);
    }
}

TEST_F(ToolTest, OpacityAppliesToTheLayerAfterItAlone) {
    folder.WritePicture("white.png", Pixels(1, 1, {{255, 255, 255, 255}}));
    folder.WritePicture("blue.png", Pixels(1, 1, {kBlue}));
    const ToolRun run = folder.Tool(
        {"merge", "-o", "out.png", "--opacity", "0.5", "white.png", "--at", "1,0", "blue.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Picture out = folder.ReadPicture("out.png");
    // 255 x 0.5 truncates to 127; alone on the clear canvas the layer keeps that alpha.
    EXPECT_EQ(out.At(0, 0).a, 127);
    EXPECT_EQ(out.At(1, 0), kBlue);
}

// ---- flip, opacity, empty
// -------------------------------------------------------------------------

TEST_F(ToolTest, FlipReversesTheRows) {
    std::vector<Color32> pixels;
    for (uint8_t i = 0; i < 6; ++i) pixels.push_back({i, uint8_t(10 * i), 7, 255});
    folder.WritePicture("in.png", Pixels(2, 3, pixels));
    const ToolRun run = folder.Tool({"flip", "in.png", "-o", "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Color32> expected = {pixels[4], pixels[5], pixels[2],
                                           pixels[3], pixels[0], pixels[1]};
    EXPECT_EQ(folder.ReadPicture("out.png").pixels, expected);
}

// The rows of an interlaced file come together over its seven passes, as a plain file's do.
TEST_F(ToolTest, AnInterlacedInputReadsAsAPlainOne) {
    constexpr int32_t kWidth = 11, kHeight = 9;  // every pass holds pixels, some partly
    std::vector<Color32> pixels;
    for (int32_t i = 0; i < kWidth * kHeight; ++i) {
        pixels.push_back({uint8_t(i), uint8_t(3 * i), uint8_t(255 - i), uint8_t(7 * i)});
    }
    folder.WriteInterlacedPicture("in.png", Pixels(kWidth, kHeight, pixels));
    const ToolRun run = folder.Tool({"flip", "in.png", "-o", "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Picture out = folder.ReadPicture("out.png");
    ASSERT_EQ(out.width, kWidth);
    ASSERT_EQ(out.height, kHeight);
    for (int32_t row = 0; row < kHeight; ++row) {
        for (int32_t column = 0; column < kWidth; ++column) {
            EXPECT_EQ(out.At(column, row), pixels[size_t(kHeight - 1 - row) * kWidth + column])
                << "column " << column << ", row " << row;
        }
    }
}

// A palette image's pixels are its palette's colours, with the alphas of its tRNS entries and 255
// for the entries after them, at every bit depth and interlaced or not.
TEST_F(ToolTest, APaletteImageReadsAsItsColours) {
    const std::vector<std::array<uint8_t, 3>> palette = {
        {10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}, {130, 140, 150}};
    const std::vector<uint8_t> alphas = {0, 128};
    const struct {
        int bitDepth;
        int32_t width, height;
        size_t entries;
        bool interlaced;
    } cases[] = {
        {8, 11, 9, 5, false}, {8, 11, 9, 5, true}, {4, 7, 3, 5, false},
        {2, 5, 4, 4, true},   {1, 9, 2, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "bit depth " << c.bitDepth << ", interlaced " << c.interlaced);
        const std::vector<std::array<uint8_t, 3>> used(palette.begin(),
                                                       palette.begin() + long(c.entries));
        std::vector<uint8_t> indices;
        std::vector<Color32> expected;
        for (int32_t i = 0; i < c.width * c.height; ++i) {
            const auto index = uint8_t((i * 7 + i / c.width) % c.entries);
            indices.push_back(index);
            const auto& [r, g, b] = used[index];
            expected.push_back({r, g, b, index < alphas.size() ? alphas[index] : uint8_t(255)});
        }
        folder.WritePalettePicture("in.png", c.width, c.height, c.bitDepth, used, alphas, indices,
                                   c.interlaced);
        const ToolRun run = folder.Tool({"flip", "in.png", "-o", "out.png"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Picture out = folder.ReadPicture("out.png");
        ASSERT_EQ(out.width, c.width);
        ASSERT_EQ(out.height, c.height);
        for (int32_t row = 0; row < c.height; ++row) {
            for (int32_t column = 0; column < c.width; ++column) {
                EXPECT_EQ(out.At(column, c.height - 1 - row),
                          expected[size_t(row) * c.width + column])
                    << "column " << column << ", row " << row;
            }
        }
    }
}

// Alphas 255, 128 and 1 after `opacity FACTOR`, with red, green and blue kept.
class OpacityTest : public ToolTest {
  protected:
    void ExpectAlphas(const char* factor, const std::vector<int>& alphas) {
        folder.WritePicture("in.png", Pixels(3, 1, {{1, 2, 3, 255}, {4, 5, 6, 128}, {7, 8, 9, 1}}));
        const ToolRun run = folder.Tool({"opacity", "in.png", factor, "-o", "out.png"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Picture out = folder.ReadPicture("out.png");
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(out.At(i, 0).a, alphas[i]) << "factor " << factor << " pixel " << i;
            EXPECT_EQ(out.At(i, 0).r, 1 + 3 * i);
            EXPECT_EQ(out.At(i, 0).b, 3 + 3 * i);
        }
    }
};

TEST_F(OpacityTest, ScalesAlphaByTruncationAndKeepsTheColour) {
    ExpectAlphas("0.5", {127, 64, 0});
    ExpectAlphas("1", {255, 128, 1});
    ExpectAlphas("0", {0, 0, 0});
    ExpectAlphas("0.999", {254, 127, 0});
    // Any decimal spelling: 0.25 turns 255 into 63 (63.75 truncated) and 128 into 32.
    ExpectAlphas("2.5e-1", {63, 32, 0});
    ExpectAlphas("+.25", {63, 32, 0});
    // Zero in any spelling is 0, and a value near the smallest float is that float, not refused.
    ExpectAlphas("0e-99", {0, 0, 0});
    ExpectAlphas("1e-45", {0, 0, 0});
}

// A negative factor is applied, not refused: every product is 0 or below and holds to 0.
TEST_F(OpacityTest, ANegativeFactorClearsEveryAlpha) {
    ExpectAlphas("-0.5", {0, 0, 0});
    ExpectAlphas("-2", {0, 0, 0});
    ExpectAlphas("-0", {0, 0, 0});
}

// A factor above 1 saturates the alpha instead of wrapping it through its low eight bits.
TEST_F(OpacityTest, AFactorAboveOneSaturates) {
    ExpectAlphas("2", {255, 255, 2});  // 510, 256 and 2, held to 0..255
}

TEST_F(ToolTest, EmptyAnswersWithItsExitStatus) {
    folder.WritePicture("clear.png", Pixels(2, 1, {{255, 255, 255, 0}, kClear}));
    folder.WritePicture("faint.png", Pixels(2, 1, {kClear, {0, 0, 0, 1}}));
    const ToolRun clear = folder.Tool({"empty", "clear.png"});
    EXPECT_EQ(clear.status, 0);
    EXPECT_EQ(clear.out, "clear.png: empty\n");
    const ToolRun faint = folder.Tool({"empty", "faint.png"});
    EXPECT_EQ(faint.status, 1);
    EXPECT_EQ(faint.out, "faint.png: not empty\n");
    EXPECT_EQ(faint.err, "");
}

// Painting programs write deep documents' layers with 16-bit channels: each sample becomes the
// nearest 8-bit value, v x 255 / 65535 rounded (never a tie: v x 510 is even, 65535 odd), not its
// high byte. Every one of the 65536 sample values, once, in one picture.
TEST_F(ToolTest, SixteenBitChannelsAreReducedToTheNearestEightBitValue) {
    constexpr int32_t kWidth = 256, kHeight = 64;  // 4 samples a pixel: 65536 in all
    std::vector<uint16_t> samples(size_t(kWidth) * kHeight * 4);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint16_t(i * 40503);  // odd: a permutation
    folder.Write16BitPicture("deep.png", kWidth, kHeight, samples);
    const ToolRun run = folder.Tool({"flip", "deep.png", "-o", "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Picture out = folder.ReadPicture("out.png");
    ASSERT_EQ(out.width, kWidth);
    ASSERT_EQ(out.height, kHeight);
    const auto nearest = [](uint32_t v) { return uint8_t((v * 255 + 32767) / 65535); };
    size_t wrong = 0;
    for (int32_t row = 0; row < kHeight; ++row) {
        for (int32_t column = 0; column < kWidth; ++column) {
            const uint16_t* in = &samples[(size_t(kHeight - 1 - row) * kWidth + column) * 4];
            const Color32 expected{nearest(in[0]), nearest(in[1]), nearest(in[2]), nearest(in[3])};
            wrong += !(out.At(column, row) == expected);
        }
    }
    EXPECT_EQ(wrong, 0u);
    // The help says so, and so the manual page does.
    EXPECT_NE(folder.Tool({"--help"}).out.find("16-bit channels"), std::string::npos);
}

// ---- Failures -----------------------------------------------------------------------------------

TEST_F(ToolTest, UnreadableInputsFailWithOneLineNamingTheFile) {
    folder.WriteBytes("text.png", "hello, this is no PNG\n");
    folder.WriteBytes("blank.png", "");
    folder.WritePicture("whole.png", Pixels(8, 8, std::vector<Color32>(64, kRed)));
    const std::string whole = folder.ReadBytes("whole.png");
    folder.WriteBytes("cut.png", whole.substr(0, whole.size() / 2));
    std::filesystem::create_directory(folder.Path("folder.png"));
    // Headers that claim more than the file holds: 23170 x 23170 is just within the library's
    // pixel count, and 536870911 x 1 is exactly at it.
    folder.WriteBytes("claims.png", PngWithoutPixels(23170, 23170));
    folder.WriteBytes("wide.png", PngWithoutPixels(536870911, 1));
    // As large as the image could be once inflated, but holding its first row alone.
    folder.WriteBytes("sliver.png", PngWithFirstRows(23170, 23170, 1, 2'200'000));
    folder.WriteBytes("over.png", PngWithoutPixels(23171, 23171));
    folder.WriteBytes("tall.png", PngWithoutPixels(1, 536870912));
    folder.WriteBytes("huge.png", PngWithoutPixels(30000, 30000));
    // Palette indices beyond the palette's entries: the first such row is named, counted from 1.
    const std::vector<std::array<uint8_t, 3>> four = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {9, 9, 9}};
    std::vector<uint8_t> indices(3 * 5, 3);
    indices[2 * 3 + 1] = 4;  // row 3, one past the last entry
    indices[4 * 3] = 200;    // row 5: only the first bad row is named
    folder.WritePalettePicture("beyond.png", 3, 5, 8, four, {}, indices);
    folder.WritePalettePicture("beyond-laced.png", 3, 5, 8, four, {0, 0}, indices, true);
    folder.WritePalettePicture("two-bit.png", 4, 2, 2, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {},
                               {0, 1, 2, 2, 2, 1, 0, 3});
    folder.WritePalettePicture("one-bit.png", 9, 1, 1, {{5, 5, 5}}, {},
                               {0, 0, 0, 0, 0, 0, 0, 0, 1});
    const auto before = folder.Files();
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"missing.png", "cannot open: No such file or directory"},
        {"folder.png", "folder.png: is a directory, not a PNG file"},
        {"text.png", "not a PNG file"},
        {"blank.png", "not a PNG file"},
        {"cut.png", "truncated PNG"},
        {"claims.png", "truncated PNG: its 57 bytes cannot hold the 23170 x 23170 pixels"},
        {"wide.png", "truncated PNG: its 57 bytes cannot hold the 536870911 x 1 pixels"},
        {"sliver.png", "truncated PNG: its image data ends after 1 of 23170 rows"},
        {"over.png",
         "too large: 23171 x 23171 is 536895241 pixels, more than the 536870911 that the "
         "library's FlipTextureY takes"},
        {"tall.png", "too large: 1 x 536870912 is 536870912 pixels, more than the 536870911"},
        {"huge.png", "too large: 30000 x 30000 is 900000000 pixels, more than the 536870911"},
        {"beyond.png",
         "beyond.png: corrupt PNG: row 3 of 5 (counting from 1 at the top) uses palette index 4, "
         "beyond the palette's 4 entries"},
        {"beyond-laced.png",
         "corrupt PNG: row 3 of 5 (counting from 1 at the top) uses palette "
         "index 4, beyond the palette's 4 entries"},
        {"two-bit.png",
         "corrupt PNG: row 2 of 2 (counting from 1 at the top) uses palette index "
         "3, beyond the palette's 3 entries"},
        {"one-bit.png",
         "corrupt PNG: row 1 of 1 (counting from 1 at the top) uses palette index "
         "1, beyond the palette's 1 entries"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<std::vector<std::string>> commands = {
            {"flip", c.file, "-o", "out.png"},
            {"opacity", c.file, "0.5", "-o", "out.png"},
            {"merge", "-o", "out.png", "whole.png", c.file},
            {"empty", c.file},
        };
        for (const auto& command : commands) {
            const ToolRun run = folder.Tool(command);
            ExpectFailure(run, c.file, c.reason, before);
            // Memory follows the data that is there, never the header's claim (the 23170 x
            // 23170 headers would cost 2.1 GB).
            EXPECT_LT(run.peakKilobytes, kPeakKilobytesAllowed) << command.front();
        }
    }
}

// The merge's threads and its compression change no pixel and no failure: every --jobs writes
// the same file, every --compression the same pixels, and of several unreadable layers the
// first given is the one named, however soon a later one fails.
TEST_F(ToolTest, ThreadsAndCompressionChangeNeitherPixelsNorFailures) {
    std::vector<std::string> files;
    for (int i = 0; i < 7; ++i) {
        std::vector<Color32> pixels(size_t(300 * 200));
        for (size_t p = 0; p < pixels.size(); ++p) {
            pixels[p] = Color32{uint8_t(p * 3 + i), uint8_t(p / 300), uint8_t(i * 30),
                                uint8_t(p % 7 == 0 ? 255 : p % 256)};
        }
        files.push_back("layer" + std::to_string(i) + ".png");
        folder.WritePicture(files.back(), Pixels(300, 200, pixels));
    }
    const auto merged = [&](std::vector<std::string> options) {
        std::vector<std::string> command = {"merge", "-o", "out.png"};
        command.insert(command.end(), options.begin(), options.end());
        for (size_t i = 0; i < files.size(); ++i) {
            command.insert(command.end(), {"--at", std::to_string(i * 37) + ",0", files[i]});
        }
        const ToolRun run = folder.Tool(command);
        EXPECT_EQ(run.status, 0) << run.err;
        return folder.ReadBytes("out.png");
    };
    const std::string alone = merged({"--jobs", "1"});
    const Picture pixels = folder.ReadPicture("out.png");
    for (const char* jobs : {"2", "3", "8"}) EXPECT_EQ(merged({"--jobs", jobs}), alone) << jobs;
    for (const char* setting : {"fast", "default", "small", "0", "9"}) {
        merged({"--compression", setting});
        EXPECT_EQ(folder.ReadPicture("out.png").pixels, pixels.pixels) << setting;
    }

    folder.WritePicture("whole.png", Pixels(8, 8, std::vector<Color32>(64, kRed)));
    const std::string whole = folder.ReadBytes("layer0.png");
    folder.WriteBytes("cut.png", whole.substr(0, whole.size() / 2));
    folder.WriteBytes("text.png", "no PNG\n");
    const auto before = folder.Files();
    for (const char* jobs : {"1", "8"}) {
        const ToolRun run = folder.Tool({"merge", "--jobs", jobs, "-o", "out.png", "layer1.png",
                                         "cut.png", "text.png", "missing.png"});
        ExpectFailure(run, "cut.png", "truncated PNG", before);
    }
}

TEST_F(ToolTest, AFailureLeavesAnExistingOutputAsItWas) {
    folder.WriteBytes("out.png", "previous contents");
    folder.WriteBytes("text.png", "no PNG");
    const auto before = folder.Files();
    ExpectFailure(folder.Tool({"flip", "text.png", "-o", "out.png"}), "text.png", "not a PNG",
                  before);
    EXPECT_EQ(folder.ReadBytes("out.png"), "previous contents");
}

// Only a regular file is ever replaced: anything else at the output path, or at the end of its
// symlinks, is refused before the inputs are read, and it stays as it was.
TEST_F(ToolTest, OutputsThatAreNoRegularFileAreRefusedAndLeftAlone) {
    namespace fs = std::filesystem;
    folder.WritePicture("in.png", Pixels(1, 1, {kRed}));
    ASSERT_EQ(mkfifo(folder.Path("pipe.png").c_str(), 0644), 0);
    fs::create_directory(folder.Path("folder.png"));
    fs::create_symlink("pipe.png", folder.Path("to-pipe.png"));
    fs::create_symlink("to-pipe.png", folder.Path("to-to-pipe.png"));
    fs::create_symlink("folder.png", folder.Path("to-folder.png"));
    fs::create_symlink("loop.png", folder.Path("loop.png"));
    const auto before = folder.Files();
    const struct {
        const char* output;
        const char* reason;
    } cases[] = {
        {"pipe.png", "pipe.png: cannot write: is a FIFO, not a regular file"},
        {"folder.png", "folder.png: cannot write: is a directory, not a regular file"},
        {"to-pipe.png", "to-pipe.png: cannot write: links to a FIFO, not a regular file"},
        {"to-to-pipe.png", "to-to-pipe.png: cannot write: links to a FIFO, not a regular file"},
        {"to-folder.png", "to-folder.png: cannot write: links to a directory, not a regular file"},
        {"loop.png", "loop.png: cannot write: Too many levels of symbolic links"},
        // The folder is there but takes no new file: that, not a missing file, is the reason.
        {"/proc/version",
         "/proc/version: cannot write: cannot create the temporary file beside it in /proc/ (the "
         "folder takes no new files)"},
        {"no/such/folder/out.png",
         "no/such/folder/out.png: cannot write: No such file or directory"},
        {"folder.png/", "folder.png/: not a file name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::vector<std::vector<std::string>> commands = {
            {"flip", "in.png", "-o", c.output},
            {"opacity", "in.png", "0.5", "-o", c.output},
            {"merge", "-o", c.output, "in.png"},
            {"demo", "-o", c.output},
        };
        for (const auto& command : commands) {
            ExpectFailure(folder.Tool(command), c.output, c.reason, before);
        }
    }
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(folder.Path("pipe.png"))));
    EXPECT_EQ(fs::read_symlink(folder.Path("to-pipe.png")), "pipe.png");
    EXPECT_EQ(fs::read_symlink(folder.Path("loop.png")), "loop.png");
}

// A symlink is written through: its target gets the image, written beside the target and renamed
// there, keeping the target's permissions, and the link stays as it was.
TEST_F(ToolTest, AnOutputSymlinkIsWrittenThroughToItsTarget) {
    namespace fs = std::filesystem;
    folder.WritePicture("in.png", Pixels(1, 2, {kRed, kBlue}));
    fs::create_directory(folder.Path("sub"));
    fs::create_directory(folder.Path("links"));
    folder.WriteBytes("old.png", "previous");
    fs::permissions(folder.Path("old.png"), fs::perms::owner_read | fs::perms::owner_write);
    folder.WriteBytes("sub/old.png", "previous");
    const std::string absolute = folder.Path("sub/absolute.png");
    const struct {
        const char* link;
        std::string target;  // as the link holds it
        const char* written;
    } cases[] = {
        {"link.png", "old.png", "old.png"},
        {"links/up.png", "../sub/old.png", "sub/old.png"},
        {"chain.png", "link.png", "old.png"},
        {"dangling.png", "sub/new.png", "sub/new.png"},
        {"absolute-link.png", absolute, "sub/absolute.png"},
    };
    for (const auto& c : cases) fs::create_symlink(c.target, folder.Path(c.link));
    auto expectedFiles = folder.Files();
    expectedFiles.insert(expectedFiles.end(), {"sub/absolute.png", "sub/new.png"});
    std::ranges::sort(expectedFiles);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const ToolRun run = folder.Tool({"flip", "in.png", "-o", c.link});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(fs::read_symlink(folder.Path(c.link)), c.target);
        EXPECT_EQ(folder.ReadPicture(c.written).pixels, (std::vector<Color32>{kBlue, kRed}));
    }
    EXPECT_EQ(folder.Files(), expectedFiles) << "a temporary was left behind";
    EXPECT_EQ(fs::status(folder.Path("old.png")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

// "-o -" writes the PNG to standard output; the lines the subcommand prints then go to standard
// error, so that they never mix with the image.
TEST_F(ToolTest, ADashWritesThePngToStandardOutput) {
    folder.WritePicture("in.png", Pixels(1, 2, {kRed, kBlue}));
    const auto before = folder.Files();
    const ToolRun flip = folder.Tool({"flip", "in.png", "-o", "-"});
    ASSERT_EQ(flip.status, 0) << flip.err;
    EXPECT_EQ(flip.err, "");
    EXPECT_EQ(DecodePicture(flip.out).pixels, (std::vector<Color32>{kBlue, kRed}));
    const ToolRun merge = folder.Tool({"merge", "-o", "-", "in.png"});
    ASSERT_EQ(merge.status, 0) << merge.err;
    EXPECT_EQ(merge.err, "standard output: canvas x=0 y=0 width=1 height=2\n");
    EXPECT_EQ(DecodePicture(merge.out).pixels, (std::vector<Color32>{kRed, kBlue}));
    const ToolRun demo = folder.Tool({"demo", "--output=-"});
    ASSERT_EQ(demo.status, 0) << demo.err;
    EXPECT_TRUE(demo.err.starts_with("standard output: ")) << demo.err;
    EXPECT_EQ(DecodePicture(demo.out).width, tool::demo::kSheetWidth);
    EXPECT_EQ(folder.Files(), before);
}

// "-" as an input reads the PNG from standard input, for every command, and messages call it so.
TEST_F(ToolTest, ADashReadsThePngFromStandardInput) {
    folder.WritePicture("in.png", Pixels(1, 2, {kRed, {0, 0, 255, 128}}));
    folder.WritePicture("base.png", Pixels(1, 1, {kGreen}));
    const std::string png = folder.ReadBytes("in.png");
    const struct {
        std::vector<std::string> arguments;
        const char* out;  // what the tool prints, or "" for a command that writes out.png
        std::vector<Color32> written;
    } cases[] = {
        {{"flip", "-", "-o", "out.png"}, "", {{0, 0, 255, 128}, kRed}},
        {{"opacity", "-", "0.5", "-o", "out.png"}, "", {{255, 0, 0, 127}, {0, 0, 255, 64}}},
        // The piped layer on top of base.png, one row above it.
        {{"merge", "-o", "out.png", "base.png", "--at", "0,1", "-"},
         "out.png: canvas x=0 y=0 width=1 height=3\n",
         {kRed, {0, 0, 255, 128}, kGreen}},
        {{"empty", "-"}, "standard input: not empty\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        std::filesystem::remove(folder.Path("out.png"));
        ToolStreams streams;
        streams.input = png;
        const ToolRun run = folder.ToolWith(c.arguments, streams);
        EXPECT_EQ(run.status, c.arguments.front() == "empty" ? 1 : 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        if (!c.written.empty()) {
            EXPECT_EQ(folder.ReadPicture("out.png").pixels, c.written);
        }
    }
    // In at standard input and out at standard output.
    ToolStreams streams;
    streams.input = png;
    const ToolRun through = folder.ToolWith({"flip", "-", "-o", "-"}, streams);
    ASSERT_EQ(through.status, 0) << through.err;
    EXPECT_EQ(DecodePicture(through.out).pixels, (std::vector<Color32>{{0, 0, 255, 128}, kRed}));

    std::filesystem::remove(folder.Path("out.png"));
    const auto before = folder.Files();
    const struct {
        std::vector<std::string> arguments;
        std::string input;
        const char* subject;
        const char* reason;
    } failures[] = {
        {{"flip", "-", "-o", "out.png"}, "no PNG here", "standard input", "not a PNG file"},
        {{"empty", "-"}, "", "standard input", "not a PNG file (empty)"},
        {{"opacity", "-", "2", "-o", "out.png"},
         png.substr(0, 40),
         "standard input",
         "truncated PNG"},
        {{"merge", "-o", "out.png", "-", "-"},
         png,
         "merge",
         "standard input (-) can be only one of the layers"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.reason);
        ToolStreams given;
        given.input = c.input;
        ExpectFailure(folder.ToolWith(c.arguments, given), c.subject, c.reason, before);
    }
}

// With standard output a pipe whose reader has gone, writing the PNG fails as any write does:
// one line and status 2, not an end by SIGPIPE without a word.
TEST_F(ToolTest, AnOutputPipeWithoutAReaderFailsWithOneLine) {
    folder.WritePicture("in.png", Pixels(1, 2, {kRed, kBlue}));
    const auto before = folder.Files();
    ToolStreams streams;
    streams.readerGone = true;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"flip", "in.png", "-o", "-"},
          {"merge", "-o", "-", "in.png"},
          {"demo", "-o", "-"}}) {
        SCOPED_TRACE(arguments.front());
        const ToolRun run = folder.ToolWith(arguments, streams);
        EXPECT_EQ(run.signal, 0);
        ExpectFailure(run, "standard output", "cannot write: Broken pipe", before);
    }
}

// What a command prints is only out once standard output has taken it: a full disk fails every
// command that prints, with one line and status 2, however little it printed.
TEST_F(ToolTest, AFullStandardOutputFailsEveryCommandWithOneLine) {
    folder.WritePicture("in.png", Pixels(1, 2, {kRed, kBlue}));
    ToolStreams full;
    full.outputPath = "/dev/full";
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"modes"},
                                                      {"--help"},
                                                      {"merge", "--help"},
                                                      {"--version"},
                                                      {"empty", "in.png"},
                                                      {"flip", "in.png", "-o", "-"},
                                                      {"merge", "-o", "-", "in.png"},
                                                      {"merge", "-o", "out.png", "in.png"},
                                                      {"demo", "-o", "out.png"}}) {
        SCOPED_TRACE(arguments.front() + " " + arguments.back());
        const ToolRun run = folder.ToolWith(arguments, full);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(Lines(run.err), std::vector<std::string>{
                                      "pixcomp: standard output: cannot write: No space left on "
                                      "device"});
        std::filesystem::remove(folder.Path("out.png"));
    }
}

// The null device keeps nothing, so it is written straight, with no temporary beside it: a
// document or a merge can be checked without keeping the result.
TEST_F(ToolTest, TheNullDeviceIsWrittenStraight) {
    folder.WritePicture("in.png", Pixels(1, 2, {kRed, kBlue}));
    std::filesystem::create_symlink("/dev/null", folder.Path("nowhere.png"));
    const auto before = folder.Files();
    for (const char* output : {"/dev/null", "nowhere.png"}) {
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"flip", "in.png", "-o", output},
              {"opacity", "in.png", "0.5", "-o", output},
              {"merge", "-o", output, "in.png"},
              {"demo", "-o", output}}) {
            SCOPED_TRACE(arguments.front() + " -o " + output);
            const ToolRun run = folder.Tool(arguments);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(folder.Files(), before);
        }
    }
    EXPECT_EQ(folder.Tool({"merge", "-o", "/dev/null", "in.png"}).out,
              "/dev/null: canvas x=0 y=0 width=1 height=2\n");
    // A bad input still fails, naming it.
    ExpectFailure(folder.Tool({"flip", "missing.png", "-o", "/dev/null"}), "missing.png",
                  "cannot open", before);
}

// A PNG is binary: written to a terminal it shows as noise and can upset the terminal, so "-o -"
// there is refused before any input is read, as other tools refuse it.
TEST_F(ToolTest, APngIsNotWrittenToATerminal) {
    int terminal = -1, tool = -1;
    ASSERT_EQ(openpty(&terminal, &tool, nullptr, nullptr, nullptr), 0);
    ToolStreams onTerminal;
    onTerminal.outputPath = ttyname(tool);
    folder.WritePicture("in.png", Pixels(1, 1, {kRed}));
    const auto before = folder.Files();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"flip", "in.png", "-o", "-"},
          {"opacity", "in.png", "0.5", "-o", "-"},
          {"merge", "-o", "-", "in.png"},
          {"demo", "-o", "-"}}) {
        SCOPED_TRACE(arguments.front());
        ExpectFailure(folder.ToolWith(arguments, onTerminal), "standard output",
                      "is a terminal, which shows a PNG as noise", before);
    }
    close(tool);
    close(terminal);
}

// A stop signal while the output is open removes its temporary and still ends the tool by that
// signal. The input is a FIFO that the test holds open and silent: the tool opens its output
// before its input, so once the test's end of the FIFO is open the temporary exists and the tool
// waits in its read, a known point that needs no timing.
TEST_F(ToolTest, AStopSignalRemovesTheTemporary) {
    namespace fs = std::filesystem;
    ASSERT_EQ(mkfifo(folder.Path("in.png").c_str(), 0644), 0);
    fs::create_directory(folder.Path("sub"));
    fs::create_symlink("sub/real.png", folder.Path("link.png"));
    const auto before = folder.Files();
    const struct {
        std::vector<std::string> arguments;
        int signal;
        const char* temporary;  // how its name starts
    } cases[] = {
        {{"flip", "in.png", "-o", "out.png"}, SIGTERM, ".out.png."},
        {{"merge", "-o", "out.png", "in.png"}, SIGINT, ".out.png."},
        {{"opacity", "in.png", "0.5", "-o", "link.png"}, SIGHUP, "sub/.real.png."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const ToolProcess process = folder.Start(c.arguments);
        const int input = open(folder.Path("in.png").c_str(), O_WRONLY);
        ASSERT_GE(input, 0);
        const auto during = folder.Files();
        EXPECT_TRUE(std::ranges::any_of(during, [&](const std::string& name) {
            return name.starts_with(c.temporary);
        })) << "no temporary to remove";
        kill(process.pid, c.signal);
        const ToolRun run = folder.Wait(process);
        close(input);
        EXPECT_EQ(run.signal, c.signal) << run.err;
        EXPECT_EQ(folder.Files(), before) << "the temporary was left behind";
    }
}

// Stop signals at each known moment of a run, one or several back to back, the later ones also
// while the handler of the first is running: every case ends by one of the signals sent, with no
// temporary left and the old output as it was. The tool stops itself at each moment
// (PIXCOMP_TOOL_STOP_AT), so the signals arrive there and nowhere else.
TEST_F(ToolTest, StopSignalsAtEveryMomentLeaveNoTemporary) {
    namespace moment = tool::moment;
    folder.WritePicture("in.png", Pixels(8, 8, std::vector<Color32>(64, kRed)));
    folder.WriteBytes("old.png", "previous contents");
    const auto before = folder.Files();
    struct Case {
        std::vector<std::string> arguments;
        std::string moments;
        std::vector<int> signals;         // sent while the tool is stopped at the first moment
        std::vector<int> duringHandling;  // then sent while it is stopped in the handler
    };
    const std::vector<std::vector<std::string>> commands = {
        {"flip", "in.png", "-o", "old.png"},
        {"opacity", "in.png", "0.5", "-o", "old.png"},
        {"merge", "-o", "old.png", "in.png", "--at", "3,3", "in.png"},
        {"demo", "-o", "old.png"},
    };
    std::vector<Case> cases;
    size_t next = 0;
    for (const char* at :
         {moment::kTemporaryCreated, moment::kOutputOpened, moment::kWriting, moment::kRenaming}) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            cases.push_back({commands[next++ % commands.size()], at, {signal}, {}});
        }
    }
    const std::string inHandler = std::string(",") + moment::kHandlingSignal;
    const std::vector<Case> backToBack = {
        {commands[0], moment::kOutputOpened, {SIGINT, SIGINT}, {}},
        {commands[1], moment::kWriting, {SIGTERM, SIGHUP}, {}},
        {commands[2], moment::kRenaming, {SIGHUP, SIGTERM, SIGINT}, {}},
        {commands[3], moment::kTemporaryCreated, {SIGINT, SIGTERM}, {}},
        {commands[0], moment::kOutputOpened + inHandler, {SIGINT}, {SIGINT}},
        {commands[1], moment::kWriting + inHandler, {SIGTERM}, {SIGINT, SIGHUP, SIGTERM}},
        {commands[2], moment::kTemporaryCreated + inHandler, {SIGHUP}, {SIGTERM}},
    };
    cases.insert(cases.end(), backToBack.begin(), backToBack.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.arguments.front() << " at " << c.moments << ", "
                                        << c.signals.size() << " + " << c.duringHandling.size()
                                        << " signals, the first " << c.signals.front());
        const ToolProcess process = folder.StartStopped(c.arguments, c.moments);
        const auto during = folder.Files();
        EXPECT_TRUE(std::ranges::any_of(during, [](const std::string& name) {
            return name.starts_with(".old.png.");
        })) << "no temporary to remove";
        for (int signal : c.signals) kill(process.pid, signal);
        if (!c.duringHandling.empty()) {
            if (!folder.ContinueToNextStop(process)) {
                ADD_FAILURE() << "the tool ended before its handler ran";
                folder.Wait(process);
                continue;
            }
            for (int signal : c.duringHandling) kill(process.pid, signal);
        }
        if (folder.ContinueToNextStop(process)) {
            ADD_FAILURE() << "the tool went on after the signal and stopped again";
            kill(process.pid, SIGKILL);
        }
        const ToolRun run = folder.Wait(process);
        const bool sent = std::ranges::find(c.signals, run.signal) != c.signals.end() ||
                          std::ranges::find(c.duringHandling, run.signal) != c.duringHandling.end();
        EXPECT_TRUE(sent) << "ended by signal " << run.signal << ", status " << run.status << ": "
                          << run.err;
        EXPECT_EQ(folder.Files(), before) << "the temporary was left behind";
        EXPECT_EQ(folder.ReadBytes("old.png"), "previous contents");
    }
}

TEST_F(ToolTest, ACanvasBeyondTheMergesPixelCountIsRefused) {
    folder.WritePicture("dot.png", Pixels(1, 1, {kRed}));
    const auto before = folder.Files();
    const struct {
        std::vector<std::string> layers;
        const char* reason;
    } cases[] = {
        {{"dot.png", "--at", "60000,60000", "dot.png"},
         "too large: a canvas of 60001 x 60001 is 3600120001 pixels, more than the 536870911 "
         "that the library's FlipTextureY takes"},
        {{"dot.png", "--at", "536870911,0", "dot.png"},
         "too large: a canvas of 536870912 x 1 is 536870912 pixels"},
        // Wider than 32 bits: the message shows the true width, not a wrapped one.
        {{"--at", "-2147483648,0", "dot.png", "--at", "2147483646,0", "dot.png"},
         "too large: a canvas of 4294967295 x 1 is 4294967295 pixels"},
        {{"--at", "-2147483648,-2147483648", "dot.png", "--at", "2147483646,2147483646", "dot.png"},
         "too large: a canvas of 4294967295 x 4294967295 is 18446744065119617025 pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::vector<std::string> arguments = {"merge", "-o", "out.png"};
        arguments.insert(arguments.end(), c.layers.begin(), c.layers.end());
        ExpectFailure(folder.Tool(arguments), "out.png", c.reason, before);
    }
    ExpectFailure(folder.Tool({"merge", "-o", "out.png", "--at", "2147483647,0", "dot.png"}),
                  "dot.png", "beyond the 32-bit coordinate range", before);
}

// A canvas within the library's pixel count that the machine cannot give (here an address space
// of 1 GB) is said to be that, with its size, rather than as the library's report of the null
// block it was handed. The address-sanitizer build reserves far more than that from the start.
TEST_F(ToolTest, ACanvasTheMachineCannotAllocateIsSaidSo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit a limited address space";
#endif
    folder.WritePicture("dot.png", Pixels(1, 1, {kRed}));
    const auto before = folder.Files();
    ToolStreams limited;
    limited.addressSpaceKilobytes = 1'000'000;
    ExpectFailure(
        folder.ToolWith({"merge", "-o", "out.png", "dot.png", "--at", "20000,20000", "dot.png"},
                        limited),
        "out.png", "the canvas of 20001 x 20001 pixels (1600160004 bytes) could not be allocated",
        before);
}

TEST_F(ToolTest, CommandLineMistakesFailWithOneLine) {
    folder.WritePicture("in.png", Pixels(1, 1, {kRed}));
    const auto before = folder.Files();
    const struct {
        std::vector<std::string> arguments;
        const char* subject;
        const char* reason;
    } cases[] = {
        {{}, "no command", "see pixcomp --help"},
        {{"blend"}, "unknown command 'blend'", "see pixcomp --help"},
        {{"merge", "-o", "out.png", "--mode", "glow", "in.png"},
         "unknown blend mode 'glow'",
         "valid modes are Normal, Multiply, Screen, Overlay, Darken, Lighten, ColorDodge, "
         "ColorBurn, HardLight, SoftLight, Difference, Exclusion, Hue, Saturation, ColorBlend, "
         "Luminosity, Addition, Subtract, Divide"},
        {{"merge", "-o", "out.png", "--at", "1;2", "in.png"}, "merge", "--at '1;2' is not a point"},
        {{"merge", "-o", "out.png", "--opacity", "half", "in.png"},
         "merge",
         "--opacity 'half' is not a number"},
        {{"merge", "-o", "out.png", "in.png", "--mode", "screen"}, "merge", "after the last file"},
        {{"merge", "in.png"}, "merge", "missing -o"},
        {{"merge", "-o", "out.png"}, "merge", "no layer files"},
        {{"merge", "-o"}, "merge", "-o needs a value"},
        {{"flip", "in.png", "--fast", "-o", "out.png"}, "flip", "unknown option '--fast'"},
        {{"flip", "in.png"}, "flip", "missing -o"},
        {{"opacity", "in.png", "lots", "-o", "out.png"}, "opacity", "FACTOR 'lots'"},
        {{"empty", "in.png", "more.png"}, "empty", "expected 1 argument, got 2"},
        {{"demo", "extra"}, "demo", "expected 0 arguments"},
        {{"modes", "extra"}, "modes", "expected 0 arguments"},
        {{"modes", "-o", "out.png"}, "modes", "modes writes no file"},
        {{"modes", "--all"}, "modes", "unknown option '--all'"},
        // A second value never silently replaces the first.
        {{"merge", "-o", "a.png", "-o", "b.png", "in.png"}, "merge", "-o/--output is given twice"},
        {{"merge", "-o", "a.png", "--output=b.png", "in.png"},
         "merge",
         "-o/--output is given twice"},
        {{"flip", "in.png", "-o", "a.png", "--output", "b.png"},
         "flip",
         "-o/--output is given twice"},
        {{"opacity", "in.png", "0.5", "-o", "a.png", "-o", "a.png"},
         "opacity",
         "-o/--output is given twice"},
        {{"demo", "-o", "a.png", "-o", "b.png"}, "demo", "-o/--output is given twice"},
        {{"merge", "-o", "out.png", "--opacity", "0.5", "--opacity", "0.7", "in.png"},
         "merge",
         "--opacity is given twice for one layer"},
        {{"merge", "-o", "out.png", "--mode", "screen", "--at", "1,1", "--mode", "hue", "in.png"},
         "merge",
         "--mode is given twice for one layer"},
        {{"merge", "-o", "out.png", "--at", "1,1", "in.png", "--at", "0,0", "--at=2,2", "in.png"},
         "merge",
         "--at is given twice for one layer"},
        {{"merge", "-o", "out.png", "--jobs", "0", "in.png"},
         "merge",
         "--jobs '0' is not a number of threads from 1 to 1024"},
        {{"merge", "-o", "out.png", "--jobs=1025", "in.png"}, "merge", "--jobs '1025' is not"},
        {{"merge", "-o", "out.png", "--jobs", "two", "in.png"}, "merge", "--jobs 'two' is not"},
        {{"merge", "-o", "out.png", "--jobs", "2", "--jobs", "2", "in.png"},
         "merge",
         "--jobs is given twice"},
        {{"merge", "-o", "out.png", "--compression", "10", "in.png"},
         "merge",
         "unknown compression '10'; give fast, default, small or a level from 0 to 9"},
        {{"merge", "--compression=tiny", "in.ora", "--list"}, "merge", "unknown compression"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        ExpectFailure(folder.Tool(c.arguments), c.subject, c.reason, before);
    }
}

// An opacity or a coordinate is a finite number or an error: nan and inf read as any other bad
// number, a value beyond its type says so, and a negative value is a value, never an option.
TEST_F(ToolTest, NumbersAreFiniteOrRefused) {
    folder.WritePicture("in.png", Pixels(1, 1, {kRed}));
    const auto before = folder.Files();
    const auto opacity = [](const char* factor) {
        return std::vector<std::string>{"opacity", "in.png", factor, "-o", "out.png"};
    };
    const auto mergeWith = [](const char* option, const char* value) {
        return std::vector<std::string>{"merge", "-o", "out.png", option, value, "in.png"};
    };
    const struct {
        std::vector<std::string> arguments;
        const char* reason;
    } cases[] = {
        {opacity("nan"), "FACTOR 'nan' is not a number"},
        {opacity("-nan"), "FACTOR '-nan' is not a number"},
        {opacity("inf"), "FACTOR 'inf' is not a number"},
        {opacity("-inf"), "FACTOR '-inf' is not a number"},
        {opacity("Infinity"), "FACTOR 'Infinity' is not a number"},
        {opacity(" 0.5"), "FACTOR ' 0.5' is not a number"},
        {opacity("0.5x"), "FACTOR '0.5x' is not a number"},
        {opacity(""), "FACTOR '' is not a number"},
        {opacity("1e39"), "FACTOR '1e39' is out of range"},
        {opacity("-1e39"), "FACTOR '-1e39' is out of range"},
        // Decimal notation alone: no hexadecimal, integer or float.
        {opacity("0x10"), "FACTOR '0x10' is not a number"},
        {opacity("0x1p-1"), "FACTOR '0x1p-1' is not a number"},
        {opacity("1e"), "FACTOR '1e' is not a number"},
        {opacity("."), "FACTOR '.' is not a number"},
        {opacity("1.2.3"), "FACTOR '1.2.3' is not a number"},
        {mergeWith("--opacity", "0X8"), "--opacity '0X8' is not a number"},
        {mergeWith("--at", "0x10,0"), "--at '0x10,0' is not a point"},
        {mergeWith("--at", "+1,0"), "--at '+1,0' is not a point"},
        {mergeWith("--mode", "0x10"), "unknown blend mode '0x10'"},
        // A non-zero value whose nearest float is 0 is not read as 0.
        {opacity("1e-50"), "FACTOR '1e-50' is out of range (too close to 0"},
        {opacity("-0.00000000000000000000000000000000000000000000001"),
         "is out of range (too close to 0"},
        {mergeWith("--opacity", "7e-46"), "--opacity '7e-46' is out of range (too close to 0"},
        {mergeWith("--opacity", "nan"), "--opacity 'nan' is not a number"},
        {mergeWith("--opacity", "-inf"), "--opacity '-inf' is not a number"},
        {mergeWith("--opacity", "1e40"), "--opacity '1e40' is out of range"},
        {mergeWith("--at", "nan,0"), "--at 'nan,0' is not a point"},
        {mergeWith("--at", "1.5,0"), "--at '1.5,0' is not a point"},
        {mergeWith("--at", "0"), "--at '0' is not a point"},
        {mergeWith("--at", "2147483648,0"), "--at '2147483648,0' is out of range"},
        {mergeWith("--at", "0,-2147483649"), "--at '0,-2147483649' is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        ExpectFailure(folder.Tool(c.arguments), c.arguments.front(), c.reason, before);
    }
}

// --mode takes a mode's name with its words joined by hyphens, and the op a document names it by,
// each merging exactly as the library's own name does.
TEST_F(ToolTest, ModesAreNamedAsDocumentsAndHyphensNameThem) {
    folder.WritePicture("base.png", Pixels(2, 1, {{10, 200, 30, 255}, {90, 20, 230, 128}}));
    folder.WritePicture("top.png", Pixels(2, 1, {{200, 100, 50, 200}, {30, 240, 120, 255}}));
    const struct {
        const char* given;
        const char* mode;
    } cases[] = {
        {"color-dodge", "ColorDodge"}, {"Soft-Light", "SoftLight"},
        {"HARD-LIGHT", "HardLight"},   {"color-blend", "ColorBlend"},
        {"svg:multiply", "Multiply"},  {"svg:color-burn", "ColorBurn"},
        {"svg:plus", "Addition"},      {"svg:color", "ColorBlend"},
        {"svg:src-over", "Normal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const ToolRun named =
            folder.Tool({"merge", "-o", "named.png", "base.png", "--mode", c.mode, "top.png"});
        const ToolRun given =
            folder.Tool({"merge", "-o", "given.png", "base.png", "--mode", c.given, "top.png"});
        ASSERT_EQ(named.status, 0) << named.err;
        ASSERT_EQ(given.status, 0) << given.err;
        EXPECT_EQ(folder.ReadBytes("given.png"), folder.ReadBytes("named.png"));
    }
    // Only a hyphen between two letters joins words: one before a name is no part of it.
    const auto before = folder.Files();
    for (const char* wrong :
         {"-multiply", "multiply-", "color--dodge", "svg:xor", "svg:Multiply"}) {
        SCOPED_TRACE(wrong);
        ExpectFailure(folder.Tool({"merge", "-o", "out.png", "--mode", wrong, "top.png"}),
                      std::string("unknown blend mode '") + wrong + "'",
                      "an OpenRaster composite-op (svg:multiply)", before);
    }
}

// The smallest coordinates and a negative factor are read as values wherever they stand.
TEST_F(ToolTest, NegativeValuesAreValuesNotOptions) {
    folder.WritePicture("in.png", Pixels(1, 1, {kRed}));
    const ToolRun at = folder.Tool({"merge", "-o", "out.png", "--at", "-2147483648,-4", "in.png"});
    ASSERT_EQ(at.status, 0) << at.err;
    EXPECT_EQ(at.out, "out.png: canvas x=-2147483648 y=-4 width=1 height=1\n");
    const ToolRun joined = folder.Tool({"merge", "-o", "out.png", "--at=-4,2", "in.png"});
    ASSERT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(joined.out, "out.png: canvas x=-4 y=2 width=1 height=1\n");
    const ToolRun factor = folder.Tool({"opacity", "in.png", "-.5", "-o", "out.png"});
    ASSERT_EQ(factor.status, 0) << factor.err;
    EXPECT_EQ(folder.ReadPicture("out.png").At(0, 0), (Color32{255, 0, 0, 0}));
}

TEST_F(ToolTest, FailureReportsOfTheLibraryComeOutWithTheirTypeName) {
    folder.WritePicture("in.png", Pixels(1, 1, {kRed}));
    const auto before = folder.Files();
    const std::string stand = std::string("PIXCOMP_LIBRARY=") + PIXCOMP_FAILING_LIBRARY;
    ExpectFailure(folder.Tool({"flip", "in.png", "-o", "out.png"}, {stand}), "in.png",
                  "System.IndexOutOfRangeException: Index 0 is out of restricted IJobParallelFor "
                  "range [1...1] in ReadWriteBuffer. ReadWriteBuffers are restricted",
                  before);
    const std::string none = "PIXCOMP_LIBRARY=" + folder.Path("none.so");
    ExpectFailure(folder.Tool({"flip", "in.png", "-o", "out.png"}, {none}), "cannot load",
                  "none.so", before);
    // --version names only a library that loads.
    ExpectFailure(folder.Tool({"--version"}, {none}), "cannot load", "none.so", before);
}

// A processor without AVX2, or an OS that does not save the YMM registers, is refused before the
// object is even looked for (which would otherwise end the tool with SIGILL): the object named
// here does not exist, and the line names the processor, not the missing file.
TEST_F(ToolTest, AProcessorTheObjectCannotRunOnIsRefusedBeforeLoading) {
    folder.WritePicture("in.png", Pixels(1, 1, {kRed}));
    const auto before = folder.Files();
    const std::string object = folder.Path("libpixcomp.so");
    const struct {
        const char* lacks;
        const char* reason;
    } cases[] = {
        {"avx2", "this processor lacks AVX2, which libpixcomp.so needs"},
        {"avx-state",
         "the operating system does not save the AVX (YMM) registers, which libpixcomp.so needs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lacks);
        const std::vector<std::string> environment = {
            "PIXCOMP_LIBRARY=" + object, std::string("PIXCOMP_TOOL_PROCESSOR_LACKS=") + c.lacks};
        const std::string line = "pixcomp: cannot load " + object + ": " + c.reason + "\n";
        for (const auto& arguments :
             {std::vector<std::string>{"--version"},
              std::vector<std::string>{"flip", "in.png", "-o", "out.png"}}) {
            const ToolRun run = folder.Tool(arguments, environment);
            ExpectFailure(run, object, c.reason, before);
            EXPECT_EQ(run.err, line);
        }
    }
}

// The tool resolves every entry it calls when it loads the object: one that lacks any of them is
// refused at once, naming the missing entry, even by a command that would not call it.
TEST_F(ToolTest, AnObjectLackingAnEntryIsRefusedAtLoadNamingIt) {
    folder.WritePicture("in.png", Pixels(1, 1, {kRed}));
    const auto before = folder.Files();
    const struct {
        const char* library;
        const char* entry;
    } cases[] = {
        {PIXCOMP_LIBRARY_WITHOUT_FlipTextureY, "TextureTasks.FlipTextureY"},
        {PIXCOMP_LIBRARY_WITHOUT_AddOpacity, "TextureTasks.AddOpacity"},
        {PIXCOMP_LIBRARY_WITHOUT_IsEmptyImage, "ImportUtilities.IsEmptyImage"},
        {PIXCOMP_LIBRARY_WITHOUT_GetCombinedRect, "TextureTasks.GetCombinedRect"},
        {PIXCOMP_LIBRARY_WITHOUT_MergeTextures, "TextureTasks.MergeTextures"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const std::string chosen = std::string("PIXCOMP_LIBRARY=") + c.library;
        const std::string reason = std::string("does not export ") + c.entry;
        ExpectFailure(folder.Tool({"--version"}, {chosen}), c.library, reason, before);
        ExpectFailure(folder.Tool({"empty", "in.png"}, {chosen}), c.library, reason, before);
        ExpectFailure(folder.Tool({"flip", "in.png", "-o", "out.png"}, {chosen}), c.library, reason,
                      before);
    }
}

// A merge of a large canvas tells on a terminal how its stages go and wipes its line when done;
// a small merge, or one whose standard error is no terminal, says nothing.
TEST_F(ToolTest, ProgressShowsOnATerminalForALargeMergeOnly) {
    constexpr int32_t kSide = 2048;  // the least that counts as large
    folder.WritePicture("big.png", Pixels(kSide, kSide, std::vector<Color32>(kSide * kSide, kRed)));
    folder.WritePicture("dot.png", Pixels(1, 1, {kBlue}));
    const std::vector<std::string> large = {"merge", "-o",     "out.png", "big.png",
                                            "--at",  "1,2047", "dot.png"};
    const ToolRun shown = folder.ToolOnTerminal(large);
    ASSERT_EQ(shown.status, 0) << shown.err;
    size_t previous = 0;
    for (const char* stage : {"pixcomp: reading big.png: 100%",
                              "pixcomp: merging 2 layers into a 2048 x 2048 canvas...",
                              "pixcomp: writing out.png: 100%"}) {
        const size_t at = shown.err.find(stage, previous);
        EXPECT_NE(at, std::string::npos) << stage << " in order, in " << shown.err;
        if (at != std::string::npos) previous = at;
    }
    EXPECT_EQ(shown.err.find("dot.png"), std::string::npos) << "a small file shows no progress";
    EXPECT_TRUE(shown.err.ends_with("\r\033[K")) << "the last line is left on the terminal";

    const ToolRun notTerminal = folder.Tool(large);
    ASSERT_EQ(notTerminal.status, 0) << notTerminal.err;
    EXPECT_EQ(notTerminal.err, "");
    const ToolRun small = folder.ToolOnTerminal({"merge", "-o", "out.png", "dot.png"});
    ASSERT_EQ(small.status, 0) << small.err;
    EXPECT_EQ(small.err, "");
}

// ---- demo ---------------------------------------------------------------------------------------

class DemoTest : public ToolTest {
  protected:
    // What a tile pixel must be: the backdrop laid on the clear canvas with Normal, then the
    // layer blended over it by the mode's own entry.
    Color32 Expected(const char* modeId, Color32 backdrop, Color32 layer) {
        auto normal = Entry<PixcompBlendFn>(PIXCOMP_ID_PixelBlends_Normal);
        auto blend = Entry<PixcompBlendFn>(modeId);
        Color32 clear = kClear, onCanvas{}, out{};
        normal(&clear, &backdrop, &onCanvas);
        blend(&onCanvas, &layer, &out);
        return out;
    }
};

TEST_F(DemoTest, SheetHoldsEveryModeInOrderAsTheLegendSays) {
    const ToolRun run = folder.Tool({"demo", "-o", "sheet.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(folder.Files(), std::vector<std::string>{"sheet.png"});
    const Picture sheet = folder.ReadPicture("sheet.png");
    ASSERT_EQ(sheet.width, tool::demo::kSheetWidth);
    ASSERT_EQ(sheet.height, tool::demo::kSheetHeight);

    // The legend has one line per mode, in BlendModes order, with the tile's pixel corners.
    const auto lines = Lines(run.out);
    for (BlendModes mode = 0; mode < BlendModes_Count; ++mode) {
        const auto origin = tool::demo::TileOf(mode);
        std::ostringstream corners;
        corners << "(" << origin.column << "," << origin.row << ")-("
                << origin.column + tool::demo::kTileSize - 1 << ","
                << origin.row + tool::demo::kTileSize - 1 << ")";
        const std::string name(documents::kBlendModeNames[mode]);
        const auto line = std::ranges::find_if(lines, [&](const std::string& text) {
            return text.find(" " + name + " ") != std::string::npos &&
                   text.find(corners.str()) != std::string::npos;
        });
        EXPECT_NE(line, lines.end()) << name << " at " << corners.str() << " in\n" << run.out;
    }
    // Tiles run left to right, then top to bottom, and never overlap.
    for (BlendModes mode = 1; mode < BlendModes_Count; ++mode) {
        const auto before = tool::demo::TileOf(mode - 1), here = tool::demo::TileOf(mode);
        EXPECT_TRUE(here.row > before.row || (here.row == before.row &&
                                              here.column >= before.column + tool::demo::kTileSize))
            << mode;
    }
    EXPECT_EQ(sheet.At(0, 0), kClear) << "the margin stays clear";
}

TEST_F(DemoTest, TilesMatchTheLibrarysOwnBlends) {
    const ToolRun run = folder.Tool({"demo", "-o", "sheet.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Picture sheet = folder.ReadPicture("sheet.png");
    const documents::Image backdrop = tool::demo::BackdropImage();
    const documents::Image layer = tool::demo::LayerImage();
    const struct {
        BlendModes mode;
        const char* id;
    } modes[] = {
        {BlendModes_Normal, PIXCOMP_ID_PixelBlends_Normal},
        {BlendModes_Multiply, PIXCOMP_ID_PixelBlends_Multiply},
        {BlendModes_SoftLight, PIXCOMP_ID_PixelBlends_SoftLight},
        {BlendModes_Hue, PIXCOMP_ID_PixelBlends_Hue},
        {BlendModes_Divide, PIXCOMP_ID_PixelBlends_Divide},
    };
    for (const auto& m : modes) {
        const auto origin = tool::demo::TileOf(m.mode);
        for (int32_t row = 0; row < tool::demo::kTileSize; ++row) {
            for (int32_t column = 0; column < tool::demo::kTileSize; ++column) {
                ASSERT_EQ(sheet.At(origin.column + column, origin.row + row),
                          Expected(m.id, backdrop.At(column, row), layer.At(column, row)))
                    << documents::kBlendModeNames[m.mode] << " at column " << column << ", row "
                    << row;
            }
        }
    }
}

// The glyph in the cell whose top-left pixel is (column, row), read back from the sheet, or '?'
// when the cell holds no glyph of the font.
char ReadGlyph(const Picture& sheet, int32_t column, int32_t row) {
    namespace font = tool::font;
    font::Glyph seen{};
    for (int32_t y = 0; y < font::kGlyphHeight; ++y) {
        for (int32_t x = 0; x < font::kGlyphWidth; ++x) {
            if (sheet.At(column + x, row + y) == tool::demo::kLabelInk) {
                seen[size_t(y)] |= uint8_t(1 << (font::kGlyphWidth - 1 - x));
            }
        }
    }
    for (char character : font::Characters()) {
        if (font::GlyphOf(character) == seen) return character;
    }
    return '?';
}

// Labels can be read only if no two characters look alike.
TEST(FontTest, EveryCharacterHasAGlyphOfItsOwn) {
    const std::string_view characters = tool::font::Characters();
    for (size_t i = 0; i < characters.size(); ++i) {
        for (size_t j = i + 1; j < characters.size(); ++j) {
            EXPECT_NE(tool::font::GlyphOf(characters[i]), tool::font::GlyphOf(characters[j]))
                << "'" << characters[i] << "' and '" << characters[j] << "'";
        }
    }
    for (char needed : std::string(documents::BlendModeList())) {
        if (needed != ',') {
            EXPECT_NE(characters.find(needed), std::string_view::npos) << needed;
        }
    }
}

// Under each tile its mode's name reads back glyph by glyph, on a strip of its own that holds
// nothing else and that no tile covers.
TEST_F(DemoTest, EachTileCarriesItsNameUnderIt) {
    const ToolRun run = folder.Tool({"demo", "-o", "sheet.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Picture sheet = folder.ReadPicture("sheet.png");
    namespace demo = tool::demo;
    for (BlendModes mode = 0; mode < BlendModes_Count; ++mode) {
        const std::string name(documents::kBlendModeNames[size_t(mode)]);
        SCOPED_TRACE(name);
        const auto tile = demo::TileOf(mode);
        const auto label = demo::LabelOf(mode);
        std::string read;
        for (size_t i = 0; i < name.size(); ++i) {
            read += ReadGlyph(sheet, label.column + int32_t(i) * tool::font::kAdvance, label.row);
        }
        EXPECT_EQ(read, name);
        // The label lies within the strip under the tile, and the strip is paper and ink alone.
        EXPECT_GE(label.column, tile.column);
        EXPECT_LE(label.column + tool::font::TextWidth(name), tile.column + demo::kTileSize);
        EXPECT_LE(label.row + tool::font::kGlyphHeight,
                  tile.row + demo::kTileSize + demo::kLabelHeight);
        int inked = 0;
        for (int32_t row = 0; row < demo::kLabelHeight; ++row) {
            for (int32_t column = 0; column < demo::kTileSize; ++column) {
                const Color32 pixel =
                    sheet.At(tile.column + column, tile.row + demo::kTileSize + row);
                inked += pixel == demo::kLabelInk;
                EXPECT_TRUE(pixel == demo::kLabelInk || pixel == demo::kLabelPaper)
                    << "column " << column << ", row " << row;
            }
        }
        int glyphInk = 0;  // no ink but the name's
        for (char character : name) {
            for (uint8_t bits : tool::font::GlyphOf(character)) glyphInk += std::popcount(bits);
        }
        EXPECT_EQ(inked, glyphInk);
    }
}

TEST_F(DemoTest, WritesBlendModesPngByDefault) {
    const ToolRun run = folder.Tool({"demo"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(folder.Files(), std::vector<std::string>{"blend-modes.png"});
}

}  // namespace
}  // namespace pixcomp::test

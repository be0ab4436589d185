// The PNG reader's whole-buffer path against libpng alone: over files written by libpng in every
// colour type, bit depth, interlace, filter and image-data chunking, with ancillary chunks, and
// over their damaged copies (bytes changed, cut short, a stream that fails part way), DecodePng
// gives the same pixels or the same message as DecodePngWithLibpng. The files the path is meant
// to take are checked to be taken by it, so that the comparison proves the path and not the
// fallback.
#include <gtest/gtest.h>
#include <pixcomp/documents/Error.h>
#include <pixcomp/documents/Png.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../../documents/src/PngCommonCase.h"
#include "support/PixcompTest.h"  // Color32 compared and printed

namespace pixcomp::documents {
namespace {

// How a test file is written.
struct Shape {
    int colorType = PNG_COLOR_TYPE_RGBA;
    int bitDepth = 8;
    bool interlaced = false;
    int filters = PNG_ALL_FILTERS;
    int level = 6;
    size_t dataChunk = 8192;  // image data chunk size
    bool text = false;        // a tEXt chunk before and a zTXt after the image data
    bool transparency = false;

    bool Common() const {
        return bitDepth == 8 && !interlaced && !transparency &&
               (colorType == PNG_COLOR_TYPE_RGBA || colorType == PNG_COLOR_TYPE_RGB);
    }
};

int Channels(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE:
            return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        default:
            return 4;
    }
}

void Append(png_structp png, png_bytep data, png_size_t count) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), count);
}

// Samples with runs, ramps, noise and clear stretches of every length, so that every filter wins
// somewhere and the readers' clear-run shortcut starts and stops at every offset.
std::vector<png_byte> Samples(std::mt19937& random, size_t count, int bitDepth, int maximum) {
    std::vector<png_byte> samples(count * (bitDepth == 16 ? 2 : 1));
    int value = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const uint32_t pick = random() % 16;
        if (pick < 6) {
            value = int(random() % 256);
        } else if (pick < 10) {
            value = (value + 3) % 256;
        } else if (pick == 10) {
            const size_t clear = std::min<size_t>(random() % 90, samples.size() - i);
            i += clear;
            if (i == samples.size()) break;
            value = 0;
        }
        samples[i] = png_byte(bitDepth < 8 ? value % (maximum + 1) : value);
    }
    return samples;
}

std::string WritePngFile(const Shape& shape, int width, int height, std::mt19937& random) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr,
                                              [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the test file";
        return "";
    }
    png_set_write_fn(png, &out, Append, nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), shape.bitDepth,
                 shape.colorType, shape.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, shape.filters);
    png_set_compression_level(png, shape.level);
    png_set_compression_buffer_size(png, shape.dataChunk);
    const int maximum = (1 << std::min(shape.bitDepth, 8)) - 1;
    // Below 8 bits every index has its colour; at 8 the palette is shorter than 256.
    const bool palettized = shape.colorType == PNG_COLOR_TYPE_PALETTE;
    std::vector<png_color> palette(shape.bitDepth < 8 ? size_t(maximum + 1)
                                                      : size_t(random() % 256 + 1));
    for (png_color& color : palette) {
        color = {png_byte(random()), png_byte(random()), png_byte(random())};
    }
    if (palettized) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    std::vector<png_byte> alphas(palette.size());
    for (png_byte& alpha : alphas) alpha = png_byte(random());
    png_color_16 key{};
    key.red = key.green = key.blue = key.gray = png_uint_16(random() % (maximum + 1));
    if (shape.transparency) {
        png_set_tRNS(png, info, alphas.data(), palettized ? int(alphas.size()) : 0, &key);
    }
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>("a layer");
    if (shape.text) png_set_text(png, info, &text, 1);
    png_write_info(png, info);
    const size_t rowBytes =
        (size_t(width) * Channels(shape.colorType) * size_t(shape.bitDepth) + 7) / 8;
    std::vector<png_byte> image = Samples(random, rowBytes * size_t(height), 8, 255);
    if (palettized && shape.bitDepth == 8) {
        for (png_byte& index : image) index = png_byte(index % palette.size());
    }
    std::vector<png_bytep> rows;
    for (int row = 0; row < height; ++row) rows.push_back(&image[size_t(row) * rowBytes]);
    png_write_image(png, rows.data());
    text.compression = PNG_TEXT_COMPRESSION_zTXt;
    if (shape.text) png_set_text(png, info, &text, 1);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// What a decoder makes of a file: the image, or its one-line message.
struct Outcome {
    std::optional<Image> image;
    std::string message;
};

template <class Decode>
Outcome OutcomeOf(Decode decode, const PngStream& stream) {
    try {
        return {decode(stream, "test.png"), ""};
    } catch (const std::exception& error) {
        return {std::nullopt, error.what()};
    }
}

void ExpectSameOutcome(const std::string& file, const char* what) {
    SCOPED_TRACE(what);
    const auto bytes = reinterpret_cast<const unsigned char*>(file.data());
    const Outcome fast = OutcomeOf(DecodePng, StreamOf(bytes, file.size()));
    const Outcome plain = OutcomeOf(DecodePngWithLibpng, StreamOf(bytes, file.size()));
    ASSERT_EQ(fast.message, plain.message);
    ASSERT_EQ(fast.image.has_value(), plain.image.has_value());
    if (!fast.image) return;
    ASSERT_EQ(fast.image->width, plain.image->width);
    ASSERT_EQ(fast.image->height, plain.image->height);
    ASSERT_EQ(fast.image->pixels, plain.image->pixels);
}

std::vector<Shape> Shapes() {
    std::vector<Shape> shapes;
    for (int filters : {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                        PNG_FILTER_PAETH, PNG_ALL_FILTERS}) {
        for (int colorType : {PNG_COLOR_TYPE_RGBA, PNG_COLOR_TYPE_RGB}) {
            shapes.push_back({colorType, 8, false, filters});
        }
    }
    shapes.push_back({PNG_COLOR_TYPE_RGBA, 8, false, PNG_ALL_FILTERS, 0, 64});  // stored, small
    shapes.push_back({PNG_COLOR_TYPE_RGBA, 8, false, PNG_ALL_FILTERS, 9, 100, true});
    shapes.push_back({PNG_COLOR_TYPE_RGB, 8, false, PNG_ALL_FILTERS, 1, 8192, true});
    // libpng's alone.
    shapes.push_back({PNG_COLOR_TYPE_RGBA, 8, true});
    shapes.push_back({PNG_COLOR_TYPE_RGB, 8, true});
    shapes.push_back({PNG_COLOR_TYPE_RGB, 8, false, PNG_ALL_FILTERS, 6, 8192, false, true});
    shapes.push_back({PNG_COLOR_TYPE_RGBA, 16});
    shapes.push_back({PNG_COLOR_TYPE_RGB, 16});
    for (int depth : {1, 2, 4, 8}) {
        shapes.push_back({PNG_COLOR_TYPE_GRAY, depth});
        shapes.push_back({PNG_COLOR_TYPE_PALETTE, depth});
        shapes.push_back(
            {PNG_COLOR_TYPE_PALETTE, depth, true, PNG_ALL_FILTERS, 6, 8192, false, true});
    }
    shapes.push_back({PNG_COLOR_TYPE_GRAY_ALPHA, 8});
    shapes.push_back({PNG_COLOR_TYPE_GRAY, 8, false, PNG_ALL_FILTERS, 6, 8192, false, true});
    return shapes;
}

TEST(PngCodecTest, TheWholeBufferPathTakesTheCommonCaseAndGivesLibpngsPixels) {
    std::mt19937 random(26);
    for (const Shape& shape : Shapes()) {
        SCOPED_TRACE(testing::Message()
                     << "colour type " << shape.colorType << ", depth " << shape.bitDepth
                     << ", interlaced " << shape.interlaced << ", filters " << shape.filters);
        for (int trial = 0; trial < 12; ++trial) {
            const int width = 1 + int(random() % 67), height = 1 + int(random() % 23);
            const std::string file = WritePngFile(shape, width, height, random);
            const auto bytes = reinterpret_cast<const unsigned char*>(file.data());
            const bool taken =
                DecodeCommonPng(StreamOf(bytes, file.size()), "test.png").has_value();
            ASSERT_EQ(taken, shape.Common());
            ExpectSameOutcome(file, "as written");
        }
    }
}

// `file` with each whole chunk's CRC set to what its type and data give.
std::string WithRightCrcs(std::string file) {
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
        const uint32_t length = png_get_uint_32(bytes + at);
        if (length > file.size() - at - 12) break;
        const uint32_t crc = uint32_t(crc32(0, bytes + at + 4, length + 4));
        png_save_uint_32(reinterpret_cast<png_bytep>(file.data() + at + 8 + length), crc);
        at += 12 + size_t(length);
    }
    return file;
}

// Damage where the whole-buffer path reads: in every chunk's header, data and CRC, and ends at
// every kind of place.
TEST(PngCodecTest, DamagedFilesAreReportedAsLibpngReportsThem) {
    std::mt19937 random(2026);
    const Shape shapes[] = {{PNG_COLOR_TYPE_RGBA, 8, false, PNG_ALL_FILTERS, 6, 300, true},
                            {PNG_COLOR_TYPE_RGB, 8, false, PNG_ALL_FILTERS, 0, 200}};
    for (const Shape& shape : shapes) {
        for (int trial = 0; trial < 300; ++trial) {
            const std::string file =
                WritePngFile(shape, 1 + int(random() % 40), 1 + int(random() % 30), random);
            std::string damaged = file;
            const int changes = 1 + int(random() % 3);
            for (int change = 0; change < changes; ++change) {
                damaged[random() % damaged.size()] ^= char(1 << (random() % 8));
            }
            ExpectSameOutcome(damaged, "bytes changed");
            // With every CRC made right again, the damage reaches the inflate and the filters.
            ExpectSameOutcome(WithRightCrcs(damaged), "bytes changed, CRCs right");
            ExpectSameOutcome(file.substr(0, random() % file.size()), "cut short");
        }
    }
}

// A stream that fails part way: the same failure surfaces, however far each decoder reads first.
TEST(PngCodecTest, AStreamsFailureSurfacesAsWithLibpngAlone) {
    std::mt19937 random(7);
    const Shape shape{PNG_COLOR_TYPE_RGBA, 8, false, PNG_ALL_FILTERS, 6, 256};
    for (int trial = 0; trial < 100; ++trial) {
        const std::string file = WritePngFile(shape, 30, 30, random);
        const size_t failAt = random() % (file.size() + 1);
        const auto failing = [&file, failAt] {
            return PngStream{file.size(),
                             [&file, failAt, offset = size_t{0}](void* out, size_t count) mutable {
                                 if (offset + count > failAt) throw Error("stream", "it failed");
                                 std::memcpy(out, file.data() + offset, count);
                                 offset += count;
                                 return count;
                             }};
        };
        const Outcome fast = OutcomeOf(DecodePng, failing());
        const Outcome plain = OutcomeOf(DecodePngWithLibpng, failing());
        EXPECT_EQ(fast.message, plain.message) << "failing at byte " << failAt;
        EXPECT_EQ(fast.image.has_value(), plain.image.has_value());
    }
}

// ---- The writer -------------------------------------------------------------------------------

std::string Written(const Image& image, const PngWriting& writing) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    WritePng(stream, "out.png", image, {}, writing);
    std::fclose(stream);
    std::string bytes(buffer, size);
    std::free(buffer);
    return bytes;
}

// Pixels with runs, ramps, noise and clear stretches, as merged canvases hold them.
Image Canvas(int width, int height, std::mt19937& random) {
    Image image{width, height, {}};
    const std::vector<png_byte> samples =
        Samples(random, size_t(width) * size_t(height) * 4, 8, 255);
    image.pixels.resize(size_t(width) * size_t(height));
    std::memcpy(image.pixels.data(), samples.data(), samples.size());
    return image;
}

// Every setting, on images of one band and of many (a band holds 256 KB of rows), at several
// thread counts: libpng reads back the very pixels, every thread count writes the same bytes,
// and the named settings are the ones the tool documents.
TEST(PngCodecTest, TheWriterGivesLibpngTheSamePixelsAtEverySettingAndThreadCount) {
    std::vector<PngCompression> settings = {kFastCompression, kDefaultCompression,
                                            kSmallCompression};
    for (int level = 0; level <= 9; ++level) settings.push_back({level});
    std::mt19937 random(126);
    const std::pair<int, int> sizes[] = {{1, 1}, {67, 23}, {2000, 300}, {5, 70000}};
    for (const auto& [width, height] : sizes) {
        const Image image = Canvas(width, height, random);
        for (const PngCompression& setting : settings) {
            SCOPED_TRACE(testing::Message() << width << " x " << height << ", level "
                                            << setting.level << (setting.runsOnly ? ", runs" : "")
                                            << (setting.everyFilter ? "" : ", Paeth"));
            const std::string file = Written(image, {setting, 1});
            const auto bytes = reinterpret_cast<const unsigned char*>(file.data());
            const Image back = DecodePngWithLibpng(StreamOf(bytes, file.size()), "out.png");
            ASSERT_EQ(back.width, width);
            ASSERT_EQ(back.height, height);
            ASSERT_EQ(back.pixels, image.pixels);
            for (int jobs : {2, 3, 8}) ASSERT_EQ(Written(image, {setting, jobs}), file);
        }
    }
}

template <class Write>
std::string RefusalOf(Write write, const Image& image) {
    std::FILE* stream = std::tmpfile();
    std::string message;
    try {
        write(stream, "out.png", image);
    } catch (const Error& error) {
        message = error.what();
    }
    std::fclose(stream);
    return message;
}

TEST(PngCodecTest, AnImageOfNoPixelsIsRefusedInLibpngsWords) {
    for (const auto& [width, height] : {std::pair{0, 0}, {0, 3}, {3, 0}}) {
        const Image image{width, height, {}};
        const std::string refusal =
            RefusalOf([](std::FILE* out, const std::string& name,
                         const Image& image) { WritePng(out, name, image); },
                      image);
        EXPECT_NE(refusal, "");
        EXPECT_EQ(refusal,
                  RefusalOf([](std::FILE* out, const std::string& name,
                               const Image& image) { WritePngWithLibpng(out, name, image); },
                            image));
    }
}

TEST(PngCodecTest, CompressionSettingsAreNamedOrADigit) {
    const auto same = [](std::optional<PngCompression> a, PngCompression b) {
        return a && a->level == b.level && a->runsOnly == b.runsOnly &&
               a->everyFilter == b.everyFilter;
    };
    EXPECT_TRUE(same(ParseCompression("fast"), kFastCompression));
    EXPECT_TRUE(same(ParseCompression("default"), kDefaultCompression));
    EXPECT_TRUE(same(ParseCompression("small"), kSmallCompression));
    EXPECT_TRUE(same(ParseCompression("0"), {0, false, true}));
    EXPECT_TRUE(same(ParseCompression("9"), {9, false, true}));
    for (const char* text : {"", "10", "-1", "Fast", "1 ", "x"}) {
        EXPECT_FALSE(ParseCompression(text)) << text;
    }
}

}  // namespace
}  // namespace pixcomp::documents

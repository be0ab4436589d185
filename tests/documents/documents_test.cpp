// The document readers on their own, without the tool: the words their messages share, the
// number parsers, PNG out and in, the progress count and its display, and an OpenRaster document
// read from memory into the model and listed as the merge places it.
#include <gtest/gtest.h>
#include <pixcomp/documents/Archive.h>
#include <pixcomp/documents/Error.h>
#include <pixcomp/documents/Flatten.h>
#include <pixcomp/documents/Messages.h>
#include <pixcomp/documents/Numbers.h>
#include <pixcomp/documents/OpenRaster.h>
#include <pixcomp/documents/Photoshop.h>
#include <pixcomp/documents/Png.h>
#include <pixcomp/documents/Progress.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ArchiveRecords.h"
#include "support/PixcompTest.h"  // Color32 compared and printed
#include "support/PsdWriter.h"

namespace pixcomp::documents {
namespace {

// Makes its inputs in memory, reads them through the library's document code and compares the
// results with what went in. Seeded random images are encoded as PNG, packed into a ZIP archive or
// written as Photoshop layers, then read back into a document tree and, for some checks, into a
// plan of the layers to merge. A plan points at nodes of its document, so the document must stay
// alive while the plan is used. The progress display is set globally, so the test that installs
// one also takes it away.
TEST(MessagesTest, KeepEveryMessageOnOneLine) {
    // The literal is split because a hexadecimal escape takes every hex digit after it: "\x7fd"
    // would be one escape and not a control character followed by d.
    EXPECT_EQ(Printable("a\nb\tc\x7f"
                        "d\x1f"),
              "a?b?c?d?");
    EXPECT_EQ(Printable("caf\xc3\xa9 ok"), "caf\xc3\xa9 ok");  // UTF-8 bytes are not control
    EXPECT_EQ(Quoted("x\ry"), "'x?y'");
    EXPECT_EQ(Quoted(""), "''");
    // 2147483648 is one more than the largest 32-bit integer. The caller's words are put in front
    // unchanged and the limits supply the rest of the sentence.
    EXPECT_EQ(OutOfRange("--at '1,2147483648'", kInt32Limits),
              "--at '1,2147483648' is out of range (a 32-bit integer goes from -2147483648 to "
              "2147483647)");
    // At four bytes a pixel, 536870912 pixels are 2147483648 bytes, one too many for a signed
    // 32-bit count. One pixel fewer gives 2147483644, which fits.
    EXPECT_EQ(PixelLimitReason(536'870'912, "2 x 268435456"),
              "2 x 268435456 is 536870912 pixels, more than the 536870911 that the library's "
              "FlipTextureY takes (it counts bytes in a signed 32-bit integer)");
}

// What a parser should find in a text: its status, and its value when it is a number.
template <class T>
struct NumberCase {
    const char* text;
    NumberStatus status;
    // Cases that are no number leave this at its default, and the value is then not compared.
    T value{};
};

// Callers have to name T, as in ExpectParsed<int32_t>, because it cannot be deduced from a braced
// list of cases. Parse is deduced from the function passed in.
template <class T, class Parse>
void ExpectParsed(Parse parse, const std::vector<NumberCase<T>>& cases) {
    for (const NumberCase<T>& c : cases) {
        SCOPED_TRACE(c.text);
        const ParsedNumber<T> parsed = parse(c.text);
        EXPECT_EQ(parsed.status, c.status);
        // A failed parse promises only its status, so the value is checked for numbers alone.
        if (c.status == NumberStatus::Number) {
            EXPECT_EQ(parsed.value, c.value);
        }
    }
}

TEST(NumbersTest, ReadWholeTextsOnly) {
    constexpr auto kNumber = NumberStatus::Number, kOut = NumberStatus::OutOfRange,
                   kNot = NumberStatus::NotANumber;
    // Each limit stands beside its neighbour: 2147483647 is a number, 2147483648 is out of range.
    // A text that is no plain integer from its first to its last character, with a plus sign, a
    // space or a fraction, is not a number at all.
    ExpectParsed<int32_t>(ParseInt32, {
                                          {"0", kNumber, 0},
                                          {"-2147483648", kNumber, INT32_MIN},
                                          {"2147483647", kNumber, INT32_MAX},
                                          {"2147483648", kOut},
                                          {"-2147483649", kOut},
                                          {"+1", kNot},
                                          {"1.5", kNot},
                                          {" 1", kNot},
                                          {"", kNot},
                                      });
    // 1e-45 rounds to the smallest subnormal float, about 1.4e-45, and is accepted. 1e-50 would
    // round to zero though it is not zero as written, and 1e39 lies above the largest float, about
    // 3.4e38, so both are out of range.
    ExpectParsed<float>(ParseFloat,
                        {
                            {"0.5", kNumber, 0.5f},
                            {"-.5", kNumber, -0.5f},
                            {"2e-3", kNumber, 2e-3f},
                            {"1e-45", kNumber, std::numeric_limits<float>::denorm_min()},
                            {"0e-999", kNumber, 0.0f},  // zero as written: no underflow
                            {"1e-50", kOut},
                            {"1e39", kOut},
                            {"0x10", kNot},
                            {"inf", kNot},
                            {"nan", kNot},
                            {"1e", kNot},
                            {".", kNot},
                        });
    // One half out of range makes the whole point out of range, while a wrong separator or a half
    // that is no number makes it not a number.
    ExpectParsed<std::pair<int32_t, int32_t>>(ParsePoint, {
                                                              {"-4,2", kNumber, {-4, 2}},
                                                              {"1,2147483648", kOut},
                                                              {"1;2", kNot},
                                                              {"1,x", kNot},
                                                          });
}

// The same size and seed give the same pixels, because the standard fixes the sequence of mt19937.
// Tests can therefore build the expected image again without keeping the first one.
Image RandomImage(int32_t width, int32_t height, uint32_t seed) {
    std::mt19937 random(seed);
    // Both factors are widened before they are multiplied, so the product is not computed in
    // 32-bit int.
    Image image{width, height, std::vector<Color32>(size_t(width) * size_t(height))};
    for (Color32& pixel : image.pixels) {
        // One 32-bit draw fills the four channels, lowest byte first. Alpha varies too, so a round
        // trip has to keep the colour of transparent pixels.
        const uint32_t bits = random();
        pixel = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
    }
    return image;
}

// The bytes WritePng gives for `image`, and how often it called back halfway.
std::string Encoded(const Image& image, int* halfways = nullptr) {
    // tmpfile opens an unnamed file for writing and reading that disappears when it is closed, so
    // no clean-up is needed.
    std::FILE* stream = std::tmpfile();
    EXPECT_NE(stream, nullptr);
    int calls = 0;
    WritePng(stream, "memory.png", image, [&] { ++calls; });
    if (halfways != nullptr) *halfways = calls;
    // After writing, the stream stands at its end and ftell gives the number of bytes. This has to
    // come before rewind, which sets the position to 0.
    std::string bytes(size_t(std::ftell(stream)), '\0');
    std::rewind(stream);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), stream), bytes.size());
    std::fclose(stream);
    return bytes;
}

Image Decoded(const std::string& bytes) {
    // The stream is given a pointer and a length, so bytes must live until decoding is done. A
    // temporary passed by a caller lasts until the end of the full expression, which is long
    // enough.
    return DecodePng(StreamOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                     "memory.png");
}

TEST(PngTest, WritesWhatItReadsBackAndCallsBackOnceHalfway) {
    // The sizes include a single pixel, where there is no row in the middle, and wide, tall and
    // odd shapes.
    for (const auto& [width, height] : {std::pair{1, 1}, {1, 2}, {3, 7}, {64, 33}, {300, 2}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const Image image = RandomImage(width, height, uint32_t(width * 1000 + height));
        int halfways = 0;
        const Image read = Decoded(Encoded(image, &halfways));
        // Exactly one call, also for an image of one row.
        EXPECT_EQ(halfways, 1);
        EXPECT_EQ(read.width, width);
        EXPECT_EQ(read.height, height);
        EXPECT_EQ(read.pixels, image.pixels);
    }
}

TEST(PngTest, RefusesWhatIsNoWholePngNamingIt) {
    const std::string whole = Encoded(RandomImage(4, 4, 7));
    const struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"", "memory.png: not a PNG file (empty)"},
        {"GIF89a..", "memory.png: not a PNG file"},
        {whole.substr(0, whole.size() / 2), "memory.png: truncated PNG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            Decoded(c.bytes);
            // Reached only when Decoded did not throw, which is a failure of the case.
            ADD_FAILURE() << "decoded";
        } catch (const Error& error) {
            EXPECT_EQ(error.Subject(), "memory.png");
            // rfind with position 0 can match only at the start, so the message must begin with
            // the expected words but may go on with more detail.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
    }
}

// A display that keeps what it is asked to show.
class RecordingDisplay : public ProgressDisplay {
  public:
    explicit RecordingDisplay(int64_t fromPixels) : fromPixels_(fromPixels) {}
    // The limit itself is shown: with fromPixels 100, a stage of 100 pixels is drawn and one of 99
    // is not.
    bool Shows(int64_t pixels) const override { return pixels >= fromPixels_; }
    void Draw(const std::string& text) override { drawn.push_back(text); }
    void Wipe() override { ++wipes; }

    std::vector<std::string> drawn;
    int wipes = 0;

  private:
    int64_t fromPixels_;
};

TEST(ProgressTest, CountsStepsAndDrawsOnlyAChangedPercentage) {
    RecordingDisplay display(100);
    SetProgressDisplay(&display);
    {
        Progress progress;
        // 100 pixels just reach the display's limit. Starting already draws 0%, before any step.
        progress.Start("reading a.png", 100, 3);
        for (int step = 0; step < 3; ++step) progress.Advance();
        // All three steps are done and 100% is drawn, but the line is wiped only when progress
        // goes out of scope.
        EXPECT_EQ(display.wipes, 0);
    }
    // Percentages are cut, not rounded: 2 of 3 steps is 66.67 and shows as 66%.
    EXPECT_EQ(display.drawn,
              (std::vector<std::string>{"reading a.png: 0%", "reading a.png: 33%",
                                        "reading a.png: 66%", "reading a.png: 100%"}));
    EXPECT_EQ(display.wipes, 1);

    display.drawn.clear();
    {
        Progress many;  // 1000 steps, 101 percentages
        many.Start("merging", 100, 1000);
        // The percentage changes at every tenth step, so 1001 states, counting the start, give
        // only 101 texts from 0% to 100%.
        for (int step = 0; step < 1000; ++step) many.Advance();
        Progress uncounted;
        // With no steps to count there is no percentage: the stage is drawn once as "writing..."
        // and Advance adds nothing.
        uncounted.Start("writing", 100, 0);
        uncounted.Advance();
    }
    EXPECT_EQ(display.drawn.size(), 101u + 1u);
    EXPECT_EQ(display.drawn.back(), "writing...");
    // One wipe from the first block and one for each of the two stages that ended in this block.
    EXPECT_EQ(display.wipes, 3);

    // Too small a stage, or no display at all: nothing is shown, nothing wiped.
    display.drawn.clear();
    {
        Progress small;
        small.Start("reading b.png", 99, 10);
        small.Advance();
        // Takes the display away while small is still alive, so small must end without wiping. It
        // also keeps the global pointer from outliving the local display.
        SetProgressDisplay(nullptr);
        Progress unseen;
        unseen.Start("reading c.png", 1000, 10);
        unseen.Advance();
    }
    EXPECT_TRUE(display.drawn.empty());
    EXPECT_EQ(display.wipes, 3);
}

// An archive made in memory from its entries.
class MemoryArchive {
  public:
    explicit MemoryArchive(const std::vector<fuzz::ArchiveRecord>& entries)
        : bytes_(fuzz::ZipStored(entries)) {}

    // "doc.ora" is only the name that messages begin with; no such file is opened.
    Archive Open() const { return Archive::FromBytes(bytes_.data(), bytes_.size(), "doc.ora"); }

  private:
    std::string bytes_;
};

// Puts the given stack.xml beside two images: a.png is 2 x 1 from seed 1 and b.png is 3 x 2 from
// seed 2. A test can name either and knows its size and pixels.
MemoryArchive DocumentArchive(const std::string& stack) {
    return MemoryArchive({{"mimetype", "image/openraster"},
                          {"stack.xml", stack},
                          {"a.png", Encoded(RandomImage(2, 1, 1))},
                          {"b.png", Encoded(RandomImage(3, 2, 2))}});
}

TEST(OpenRasterTest, ReadsTheTreeBottomFirstAndListsItWhereTheMergePlacesIt) {
    const MemoryArchive archive = DocumentArchive(
        "<image w='4' h='3'><stack>"
        "<layer name='top' src='a.png' x='1' y='0' composite-op='svg:multiply'/>"
        "<stack name='group' opacity='0.5'>"
        "<layer name='hidden' src='b.png' visibility='hidden'/>"
        "<layer name='edge' src='b.png' x='-1' y='2'/>"
        "</stack></stack></image>");
    const Archive opened = archive.Open();
    const Document document = ReadDocument(opened);
    EXPECT_EQ(document.width, 4);
    EXPECT_EQ(document.height, 3);
    // Stops before the indexing below. The XML lists the top layer first and the tree the bottom
    // one first, so the group written second is children[0].
    ASSERT_EQ(document.root.children.size(), 2u);
    const DocumentNode& group = document.root.children[0];
    const DocumentNode& top = document.root.children[1];
    EXPECT_EQ(top.Title(), "layer 'top'");
    EXPECT_EQ(top.mode, BlendModes_Multiply);
    EXPECT_EQ(top.pixels->Read()->pixels, RandomImage(2, 1, 1).pixels);
    EXPECT_TRUE(group.isolated);  // an opacity below 1 isolates a stack
    ASSERT_EQ(group.children.size(), 2u);
    EXPECT_EQ(group.children[0].name, "edge");
    EXPECT_TRUE(group.children[1].hidden);
    // Both layers that name b.png share its pixels, and each layer's size is its PNG's.
    EXPECT_EQ(group.children[0].pixels->Read(), group.children[1].pixels->Read());
    EXPECT_EQ(group.children[0].width, 3);
    EXPECT_EQ(group.children[0].height, 2);

    // Listed in the document's coordinates: `edge` (3 x 2 at -1, 2) as stated, and the group by
    // the part of the image its one shown layer covers, columns 0..1 of image row 2.
    const std::string listing = ListPlan(PlanDocument(document, "doc.ora"));
    EXPECT_NE(listing.find("layer 'top' (a.png): x=1 y=0 width=2 height=1"), std::string::npos)
        << listing;
    EXPECT_NE(listing.find("layer 'edge' (b.png): x=-1 y=2 width=3 height=2"), std::string::npos)
        << listing;
    // The layer at x=-1 with width 3 covers columns -1 to 1, of which 0 and 1 lie in the image, so
    // the width is 2. At y=2 with height 2 it covers rows 2 and 3, and an image 3 high has only
    // row 2, so the height is 1.
    EXPECT_NE(listing.find("stack 'group': x=0 y=2 width=2 height=1, isolated"), std::string::npos)
        << listing;
    // The count of 3 takes in the hidden layer but not the group.
    EXPECT_EQ(listing.rfind("doc.ora: OpenRaster, 4 x 3, 3 layers, bottom first", 0), 0u)
        << listing;
}

// Reading a document reads every layer's PNG header and no pixels: a hidden layer whose data
// is damaged gives the same verdict to a listing and to a merge, which leaves it out.
TEST(OpenRasterTest, ReadsHeadersOnlyUntilThePixelsAreAskedFor) {
    std::string damaged = Encoded(RandomImage(3, 2, 2));
    // PNG keeps its header at the front, so the size can still be read from what is left.
    damaged.resize(damaged.size() - 20);  // the image data cut short
    const MemoryArchive archive({{"mimetype", "image/openraster"},
                                 {"stack.xml",
                                  "<image w='4' h='3'><stack>"
                                  "<layer src='b.png' visibility='hidden'/><layer src='a.png'/>"
                                  "</stack></image>"},
                                 {"a.png", Encoded(RandomImage(2, 1, 1))},
                                 {"b.png", damaged}});
    const Archive opened = archive.Open();
    const Document document = ReadDocument(opened);
    const DocumentNode& hidden = document.root.children[1];  // bottom first: the hidden one last
    EXPECT_EQ(hidden.width, 3);
    EXPECT_EQ(hidden.height, 2);
    const Plan plan = PlanDocument(document, "doc.ora");
    // An empty refusal means the plan can be merged, even though one layer's pixels cannot be
    // read.
    EXPECT_EQ(plan.refusal, "");
    ASSERT_EQ(plan.layers.size(), 1u);
    // Compared by address: the plan refers to the document's own node and holds no copy.
    EXPECT_EQ(plan.layers[0].node, &document.root.children[0]);
    // The damage shows only here, at the first request for the pixels.
    EXPECT_THROW(hidden.pixels->Read(), Error);
}

TEST(OpenRasterTest, RefusesAttributesWithTheSharedWording) {
    const struct {
        const char* layer;
        const char* message;
    } cases[] = {
        {"<layer src='a.png' x='2147483648'/>",
         "doc.ora: stack.xml line 1: layer 'a.png': x='2147483648' is out of range (a 32-bit "
         "integer goes from -2147483648 to 2147483647)"},
        {"<layer name='a&#9;b' src='a.png' y='up'/>",
         "doc.ora: stack.xml line 1: layer 'a?b': y='up' is not an integer"},
        {"<layer src='c.png'/>",
         "doc.ora: stack.xml line 1: layer 'c.png': its src 'c.png' is not in the archive"},
    };
    // A layer without a name is called by its src in messages. The second case writes a tab as
    // &#9; in its name, which the message shows as '?' to stay on one line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer);
        const MemoryArchive archive = DocumentArchive(std::string("<image w='4' h='3'><stack>") +
                                                      c.layer + "</stack></image>");
        try {
            // Opening sits inside the try as well, so an Error from either step is compared with
            // the message.
            const Archive opened = archive.Open();
            ReadDocument(opened);
            ADD_FAILURE() << "read";
        } catch (const Error& error) {
            // The whole text must match here, including the document, the XML line and the layer.
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace pixcomp::documents

namespace pixcomp::documents {
namespace {

// The Photoshop reader on the tests' own documents: records bottom first into groups, names from
// `luni`, sizes from the records, pixels from every compression, and the 8-byte lengths of PSB.
TEST(PhotoshopTest, ReadsRecordsIntoTheTreeAndDecodesEveryCompression) {
    using test::psd::Compression;
    // The same document is written and read in both forms, so all the checks below hold for each.
    for (const bool psb : {false, true}) {
        SCOPED_TRACE(psb ? "psb" : "psd");
        test::psd::Document written;
        written.width = 5;
        written.height = 4;
        written.psb = psb;
        const Compression compressions[] = {Compression::Raw, Compression::Rle, Compression::Zip,
                                            Compression::ZipPredicted};
        std::vector<Image> images;
        // Records are written bottom first, so a group's end marker comes before its layers and
        // its own record after them. Together with Group below, this puts all four layers inside
        // "inner".
        written.layers.push_back(test::psd::GroupEnd());
        for (int i = 0; i < 4; ++i) {
            test::psd::Layer layer;
            layer.name = "layer " + std::to_string(i);
            // Positions run from -1 to 2 and widths from 3 to 6 on a canvas 5 wide, so layers 0, 2
            // and 3 stick out at the sides. Their pixels must come back whole, not cut to the
            // canvas.
            layer.left = i - 1;
            layer.top = i;
            layer.width = 3 + i;
            layer.height = 2;
            images.push_back(RandomImage(layer.width, layer.height, uint32_t(10 + i)));
            layer.pixels = images.back().pixels;
            // Each layer uses another compression, so one document tests all four.
            layer.compression = compressions[i];
            written.layers.push_back(layer);
        }
        // "mul " must come back as multiply, 128 as an opacity of 128/255, about 0.502, and the
        // last argument as hidden.
        written.layers.push_back(test::psd::Group("inner", "mul ", 128, true));
        const std::string bytes = test::psd::Write(written);
        const Document document = ReadPhotoshop(
            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "doc.psd");
        EXPECT_EQ(document.format, psb ? "Photoshop (PSB)" : "Photoshop");
        ASSERT_EQ(document.root.children.size(), 1u);
        const DocumentNode& group = document.root.children[0];
        EXPECT_EQ(group.Title(), "group 'inner'");
        EXPECT_TRUE(group.isolated);
        EXPECT_TRUE(group.hidden);
        EXPECT_EQ(group.mode, BlendModes_Multiply);
        // Exact equality of floats holds only if the reader does this same division in float.
        EXPECT_EQ(group.opacity, 128.0f / 255.0f);
        ASSERT_EQ(group.children.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            const DocumentNode& layer = group.children[size_t(i)];
            EXPECT_EQ(layer.name, "layer " + std::to_string(i));
            EXPECT_EQ(layer.x, i - 1);
            EXPECT_EQ(layer.y, i);
            EXPECT_EQ(layer.width, 3 + i);
            // Compared with the images kept while writing, so every channel must survive its
            // compression.
            EXPECT_EQ(layer.pixels->Read()->pixels, images[size_t(i)].pixels);
        }
        // Every layer sits inside a hidden group: the plan merges nothing.
        const Plan plan = PlanDocument(document, "doc.psd");
        EXPECT_TRUE(plan.layers.empty());
        // The entries still list what is hidden and mark it so, while plan.layers holds only what
        // would be merged.
        EXPECT_TRUE(std::all_of(plan.entries.begin(), plan.entries.end(),
                                [](const PlanEntry& entry) { return entry.hidden; }));
    }
}

}  // namespace
}  // namespace pixcomp::documents

// The merge through its entry: the stated cases, every failure with the host calls it makes, and
// random stacks against the independent model.
#include <random>

#include "merge/MergeModel.h"
#include "support/MergeSupport.h"

namespace pixcomp::test {
namespace {

using host::Service;
using test::PixelKind;

std::vector<Service> Services(const std::vector<host::ServiceCall>& calls) {
    std::vector<Service> services;
    for (const auto& call : calls) services.push_back(call.service);
    return services;
}

// A failed merge: the report's exact texts, and output as the caller left it.
void ExpectFailure(const MergeResult& result, const std::string& typeName,
                   const std::string& message, const std::string& context) {
    ASSERT_TRUE(result.failure) << context;
    EXPECT_EQ(result.failure->typeName, typeName) << context;
    EXPECT_EQ(result.failure->message, message) << context;
    EXPECT_TRUE(IsUntouched(result.output)) << context;
}

Color32 Pixel(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return Color32{r, g, b, a}; }

class MergeTest : public HostTest {
  protected:
    PixcompMergeTexturesFn merge =
        Entry<PixcompMergeTexturesFn>(PIXCOMP_ID_TextureTasks_MergeTextures);

    MergeResult Run(MergeInputs& inputs) { return RunMerge(merge, inputs); }

    // Runs with recording on; the calls come back in `calls`.
    MergeResult Record(MergeInputs& inputs, std::vector<host::ServiceCall>& calls) {
        Host().StartRecording();
        MergeResult result = Run(inputs);
        calls = Host().StopRecording();
        return result;
    }
};

TEST_F(MergeTest, NoLayersGiveACleanCanvasOfTheRectangle) {
    MergeInputs inputs;
    inputs.textureSizes = {{0, 0, 2, 3}};
    const MergeResult result = Run(inputs);
    ASSERT_FALSE(result.failure) << result.failure->what();
    EXPECT_EQ(result.combinedRect, (RectInt{0, 0, 2, 3}));
    EXPECT_EQ(result.canvas, std::vector<Color32>(6, Color32{0, 0, 0, 0}));
    const NativeArray& canvas = result.output.mergedTexture;
    EXPECT_EQ(canvas.length, 6);
    EXPECT_EQ(canvas.minIndex, 0);
    EXPECT_EQ(canvas.maxIndex, 5);
    EXPECT_EQ(canvas.allocator, 4);
    EXPECT_EQ(canvas.reserved0, 0);
    EXPECT_EQ(canvas.reserved1, 0);
}

// A canvas rectangle whose width and height are both negative has a positive pixel count, so
// the merge succeeds: it hands back that rectangle as it is and |width| x |height| clear pixels.
// No canvas row r meets 0 <= r < height, so no layer draws into it, even one of positive size
// inside the rectangle's edges.
TEST_F(MergeTest, ACanvasNegativeInBothSizesIsClearAndTakesNoLayer) {
    const struct {
        const char* name;
        std::vector<RectInt> rects;
        size_t layers;
    } cases[] = {
        {"a rectangle alone", {{0, 0, -4, -3}}, 0},
        {"a layer inside its edges", {{4, 3, -4, -3}, {1, 1, 2, 1}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MergeInputs inputs;
        inputs.textureSizes = c.rects;
        for (size_t i = 0; i < c.layers; ++i) {
            const RectInt& rect = c.rects[i];
            const size_t pixels = rect.width > 0 && rect.height > 0 ? rect.width * rect.height : 0;
            inputs.layers.push_back(std::vector<Color32>(pixels, Pixel(200, 100, 50, 255)));
        }
        inputs.AddressLayers();
        inputs.blendModes.assign(c.layers, BlendModes_Normal);
        const MergeResult result = Run(inputs);
        ASSERT_FALSE(result.failure) << result.failure->what();
        EXPECT_EQ(result.combinedRect, c.rects[0]);
        EXPECT_EQ(result.output.mergedTexture.length, 12);
        EXPECT_EQ(result.output.mergedTexture.maxIndex, 11);
        EXPECT_EQ(result.canvas, std::vector<Color32>(12, Color32{0, 0, 0, 0}));
    }
}

TEST_F(MergeTest, LayerRowsAreStoredFromTheTop) {
    const Color32 p0 = Pixel(1, 2, 3, 255), p1 = Pixel(4, 5, 6, 200), p2 = Pixel(7, 8, 9, 100),
                  p3 = Pixel(10, 11, 12, 1);
    MergeInputs inputs;
    inputs.layers = {{p0, p1, p2, p3}};
    inputs.AddressLayers();
    inputs.textureSizes = {{0, 0, 2, 2}};
    inputs.blendModes = {BlendModes_Darken};
    const MergeResult result = Run(inputs);
    ASSERT_FALSE(result.failure) << result.failure->what();
    EXPECT_EQ(result.canvas, (std::vector<Color32>{p2, p3, p0, p1}));
}

TEST_F(MergeTest, LayersLandAtTheirPlaces) {
    const struct {
        std::vector<RectInt> rects;
        RectInt canvas;
        std::vector<int> indices;  // where each layer's single pixel lands
    } cases[] = {
        {{{0, 0, 1, 1}, {2, 1, 1, 1}}, {0, 0, 3, 2}, {0, 5}},
        {{{-3, -2, 2, 2}, {0, 0, 1, 1}}, {-3, -2, 4, 3}, {-1, 11}},
    };
    for (const auto& c : cases) {
        MergeInputs inputs;
        for (const RectInt& rect : c.rects) {
            inputs.layers.push_back(
                std::vector<Color32>(size_t(rect.width) * rect.height, Pixel(9, 9, 9, 255)));
            inputs.layers.back().back() = Pixel(200, 100, 50, 255);  // the layer's bottom-left
        }
        inputs.AddressLayers();
        inputs.textureSizes = c.rects;
        inputs.blendModes.assign(c.rects.size(), BlendModes_Normal);
        const MergeResult result = Run(inputs);
        ASSERT_FALSE(result.failure) << result.failure->what();
        EXPECT_EQ(result.combinedRect, c.canvas);
        for (int index : c.indices) {
            if (index >= 0) {
                EXPECT_EQ(result.canvas.at(index), Pixel(200, 100, 50, 255)) << index;
            }
        }
        size_t drawn = 0;
        for (const Color32& pixel : result.canvas) drawn += pixel.a != 0;
        size_t expected = 0;
        for (const RectInt& rect : c.rects) expected += size_t(rect.width) * rect.height;
        EXPECT_EQ(drawn, expected);
    }
}

TEST_F(MergeTest, ModesOutsideTheTableBlendAsNormal) {
    const Color32 base = Pixel(10, 200, 30, 255), top = Pixel(200, 100, 60, 200);
    auto mergedPixel = [&](BlendModes mode) {
        MergeInputs inputs;
        inputs.layers = {{base}, {top}};
        inputs.AddressLayers();
        inputs.textureSizes = {{0, 0, 1, 1}, {0, 0, 1, 1}};
        inputs.blendModes = {BlendModes_Normal, mode};
        const MergeResult result = Run(inputs);
        EXPECT_FALSE(result.failure);
        return result.canvas.at(0);
    };
    Color32 prev = base, in = top, normal{}, colorBlend{};
    Entry<PixcompBlendFn>(PIXCOMP_ID_PixelBlends_Normal)(&prev, &in, &normal);
    Entry<PixcompBlendFn>(PIXCOMP_ID_PixelBlends_ColorBlend)(&prev, &in, &colorBlend);
    ASSERT_NE(normal, colorBlend);
    for (BlendModes mode : {0, -1, 19, 1000, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(mergedPixel(mode), normal) << mode;
    }
    EXPECT_EQ(mergedPixel(BlendModes_ColorBlend), colorBlend);
}

TEST_F(MergeTest, ExtraRectanglesWidenTheCanvas) {
    MergeInputs inputs;
    inputs.layers = {{Pixel(1, 1, 1, 255)}, {Pixel(2, 2, 2, 255)}};
    inputs.AddressLayers();
    inputs.textureSizes = {{0, 0, 1, 1}, {1, 0, 1, 1}, {0, 0, 4, 2}};
    inputs.blendModes = {BlendModes_Normal, BlendModes_Normal};
    const MergeResult result = Run(inputs);
    ASSERT_FALSE(result.failure);
    EXPECT_EQ(result.combinedRect, (RectInt{0, 0, 4, 2}));
    std::vector<Color32> expected(8, Color32{0, 0, 0, 0});
    expected[0] = Pixel(1, 1, 1, 255);
    expected[1] = Pixel(2, 2, 2, 255);
    EXPECT_EQ(result.canvas, expected);
}

// Empty layers draw nothing, but their address, mode and rectangle are still read with checks:
// with every input view failing its read test, each read reaches the host's read check.
TEST_F(MergeTest, EmptyLayersAreStillReadWithChecks) {
    MergeInputs inputs;
    inputs.layers = {{}, {}};
    inputs.AddressLayers();
    inputs.textureSizes = {{0, 0, 0, 3}, {0, 0, 2, -1}};
    inputs.blendModes = {BlendModes_Multiply, BlendModes_Normal};
    std::vector<host::ServiceCall> calls;
    Host().StartRecording();
    const MergeResult result =
        RunMerge(merge, inputs, [&](NativeArray& t, NativeArray& s, NativeArray& m) {
            for (NativeArray* view : {&t, &s, &m}) {
                Host().SetVersionWord(view->safety, *Host().VersionWord(view->safety) | 1u);
            }
        });
    calls = Host().StopRecording();
    ASSERT_FALSE(result.failure) << result.failure->what();
    const int reads = int(std::count_if(calls.begin(), calls.end(), [](const host::ServiceCall& c) {
        return c.service == Service::CheckReadAndThrowNoEarlyOut_Injected;
    }));
    // GetCombinedRect reads two rectangles; each layer reads its address, its mode and the four
    // fields of its rectangle.
    EXPECT_EQ(reads, 2 + 2 * 6);
    EXPECT_EQ(result.canvas, std::vector<Color32>(result.canvas.size(), Color32{0, 0, 0, 0}));
}

TEST_F(MergeTest, FailuresLeaveOutputUntouchedAndStopWhereStated) {
    const Color32 opaque = Pixel(50, 60, 70, 255);
    struct Case {
        const char* name;
        std::vector<RectInt> rects;
        std::vector<BlendModes> modes;
        int layers;
        std::string typeName, message;
        std::vector<Service> calls;  // the host calls, in order, up to and including the abort
    };
    const Case cases[] = {
        {"no rectangles",
         {},
         {},
         0,
         "System.IndexOutOfRangeException",
         "Index 0 is out of range of '0' Length.",
         {Service::dravo_abort}},
        {"negative canvas size",
         {{0, 0, -2, 3}},
         {},
         0,
         "System.ArgumentOutOfRangeException",
         "lengthLength must be >= 0",
         {Service::dravo_abort}},
        {"canvas size wraps below zero",
         {{0, 0, 65536, 1}, {0, 0, 1, 32768}},
         {},
         0,
         "System.ArgumentOutOfRangeException",
         "lengthLength must be >= 0",
         {Service::dravo_abort}},
        {"a mode missing",
         {{0, 0, 1, 1}, {0, 0, 1, 1}},
         {BlendModes_Normal},
         2,
         "System.IndexOutOfRangeException",
         "Index 1 is out of range of '1' Length.",
         {Service::MallocTracked, Service::Create_Injected, Service::get_IsExecutingJob,
          Service::dravo_abort}},
        {"a rectangle missing",
         {{0, 0, 1, 1}},
         {BlendModes_Normal, BlendModes_Normal},
         2,
         "System.IndexOutOfRangeException",
         "Index 1 is out of range of '1' Length.",
         {Service::MallocTracked, Service::Create_Injected, Service::get_IsExecutingJob,
          Service::dravo_abort}},
    };
    for (const Case& c : cases) {
        MergeInputs inputs;
        for (int i = 0; i < c.layers; ++i) inputs.layers.push_back({opaque});
        inputs.AddressLayers();
        inputs.textureSizes = c.rects;
        inputs.blendModes = c.modes;
        std::vector<host::ServiceCall> calls;
        const MergeResult result = Record(inputs, calls);
        ExpectFailure(result, c.typeName, c.message, c.name);
        EXPECT_EQ(Services(calls), c.calls) << c.name;
    }
}

// For the same layer, a missing mode is reported before a missing rectangle. The mode view is
// restricted, so its report differs from the rectangle view's.
TEST_F(MergeTest, AMissingModeIsReportedBeforeAMissingRectangle) {
    MergeInputs inputs;
    inputs.layers = {{Pixel(1, 1, 1, 255)}, {Pixel(2, 2, 2, 255)}, {Pixel(3, 3, 3, 255)}};
    inputs.AddressLayers();
    inputs.textureSizes = {{0, 0, 1, 1}, {0, 0, 1, 1}};
    inputs.blendModes = {0, 0, 0, 0, 0};
    const MergeResult result =
        RunMerge(merge, inputs, [](NativeArray&, NativeArray&, NativeArray& m) { m.maxIndex = 1; });
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->message.substr(0, result.failure->message.find('\n')),
              "Index 2 is out of restricted IJobParallelFor range [0...1] in ReadWriteBuffer.");
    EXPECT_TRUE(IsUntouched(result.output));
}

TEST_F(MergeTest, CanvasCreationFailures) {
    const struct {
        const char* name;
        bool job;
        bool nullCanvas;
        std::string typeName, message;
    } cases[] = {
        {"inside a job", true, false, "System.InvalidOperationException",
         "Jobs can only create Temp memory"},
        {"allocator answers null", false, true, "System.ArgumentNullException", "destination"},
    };
    for (const auto& c : cases) {
        Host().Reset();
        Host().SetExecutingJob(c.job);
        if (c.nullCanvas)
            Host().SetAllocatorAnswer([](int64_t, int32_t, int32_t) { return nullptr; });
        MergeInputs inputs;
        inputs.layers = {{Pixel(1, 1, 1, 255)}};
        inputs.AddressLayers();
        inputs.textureSizes = {{0, 0, 1, 1}};
        inputs.blendModes = {0};
        std::vector<host::ServiceCall> calls;
        const MergeResult result = Record(inputs, calls);
        ExpectFailure(result, c.typeName, c.message, c.name);
        const std::vector<Service> expected = {Service::MallocTracked, Service::Create_Injected,
                                               Service::get_IsExecutingJob, Service::dravo_abort};
        EXPECT_EQ(Services(calls), expected) << c.name;
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0].size, 4);
        EXPECT_EQ(calls[0].alignment, 4);
        EXPECT_EQ(calls[0].allocator, 4);
        EXPECT_EQ(calls[0].callstacks, 0);
    }
}

// A layer with pixels but no address is reported before any of its pixels is read; the layers
// below it are already drawn on the canvas, which stays with the host.
TEST_F(MergeTest, ANullLayerAddressIsReported) {
    MergeInputs inputs;
    inputs.layers = {{Pixel(1, 2, 3, 255)}, {Pixel(4, 5, 6, 255)}};
    inputs.AddressLayers();
    inputs.textures[1] = 0;
    inputs.textureSizes = {{0, 0, 1, 1}, {0, 0, 1, 1}};
    inputs.blendModes = {0, 0};
    std::vector<host::ServiceCall> calls;
    MergeResult result = Record(inputs, calls);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->typeName, "System.ArgumentNullException");
    EXPECT_EQ(result.failure->message, "textures");
    EXPECT_TRUE(IsUntouched(result.output));
    ASSERT_FALSE(calls.empty());
    ASSERT_EQ(calls[0].service, Service::MallocTracked);
    EXPECT_EQ(*static_cast<const Color32*>(calls[0].block), Pixel(1, 2, 3, 255));

    // A layer without pixels needs no address.
    inputs.textureSizes = {{0, 0, 1, 1}, {0, 0, 0, 1}};
    result = Run(inputs);
    EXPECT_FALSE(result.failure);
}

// The canvas length is a signed 32-bit count. A canvas whose true width x height lies outside
// that range is reported as a negative length is, before the host is asked for memory, whatever
// the product would wrap to; a product that fits reaches the allocation. The allocator answers
// null throughout, so a canvas created by mistake shows as a null destination instead of
// gigabytes of memory.
TEST_F(MergeTest, ACanvasBeyondThirtyTwoBitsIsReportedBeforeAllocation) {
    enum class Outcome { Allocates, Refused };
    const struct {
        const char* name;
        std::vector<RectInt> rects;
        int64_t pixels;  // the true width x height
        Outcome outcome;
    } cases[] = {
        {"2^31 - 1 pixels in a row", {{0, 0, INT32_MAX, 1}}, 2147483647, Outcome::Allocates},
        {"2^31 - 1 pixels in a column", {{5, -7, 1, INT32_MAX}}, 2147483647, Outcome::Allocates},
        {"two negative sizes give a positive product", {{0, 0, -2, -3}}, 6, Outcome::Allocates},
        {"-2^31 pixels fit but are negative",
         {{0, 0, -65536, 32768}},
         -2147483648,
         Outcome::Refused},
        {"2^31 pixels wrap below zero",
         {{0, 0, 65536, 1}, {0, 0, 1, 32768}},
         2147483648,
         Outcome::Refused},
        {"2^32 pixels wrap to zero", {{0, 0, 65536, 65536}}, 4294967296, Outcome::Refused},
        {"2^32 + 1 pixels wrap to one", {{0, 0, 641, 6700417}}, 4294967297, Outcome::Refused},
        {"65,536 x 65,537 wraps to 65,536",
         {{0, 0, 65536, 1}, {0, 0, 1, 65537}},
         4295032832,
         Outcome::Refused},
        {"a layer two billion to the right wraps to 1,705,032,710",
         {{0, 0, 2, 3}, {2000000000, 0, 2, 3}},
         6000000006,
         Outcome::Refused},
        {"three billion wraps below zero", {{0, 0, 3, 1000000000}}, 3000000000, Outcome::Refused},
        {"below -2^31 wraps to a positive size",
         {{0, 0, -65536, 32769}},
         -2147549184,
         Outcome::Refused},
        {"two negative sizes wrap to zero", {{0, 0, -65536, -65536}}, 4294967296, Outcome::Refused},
    };
    for (const auto& c : cases) {
        Host().Reset();
        Host().SetAllocatorAnswer([](int64_t, int32_t, int32_t) { return nullptr; });
        MergeInputs inputs;
        inputs.textureSizes = c.rects;
        std::vector<host::ServiceCall> calls;
        const MergeResult result = Record(inputs, calls);
        if (c.outcome == Outcome::Refused) {
            ExpectFailure(result, "System.ArgumentOutOfRangeException", "lengthLength must be >= 0",
                          c.name);
            EXPECT_EQ(Services(calls), std::vector<Service>{Service::dravo_abort}) << c.name;
            continue;
        }
        ExpectFailure(result, "System.ArgumentNullException", "destination", c.name);
        const std::vector<Service> expected = {Service::MallocTracked, Service::Create_Injected,
                                               Service::get_IsExecutingJob, Service::dravo_abort};
        EXPECT_EQ(Services(calls), expected) << c.name;
        ASSERT_FALSE(calls.empty()) << c.name;
        EXPECT_EQ(calls[0].size, 4 * c.pixels) << c.name;
    }
}

// Random stacks against the model: 0 to 8 layers, every mode and out-of-range values, negative
// positions, partial overlaps, zero and negative sizes, rectangles without layers.
TEST_F(MergeTest, RandomStacksMatchTheModel) {
    // A kind per pixel, favouring the alphas pixel art has: transparent with colour, opaque, all
    // zeros, any word.
    static constexpr PixelKind kKinds[] = {PixelKind::TransparentColoured, PixelKind::Opaque,
                                           PixelKind::Zero, PixelKind::Random, PixelKind::Random};
    using Range = std::uniform_int_distribution<int>;
    const StackShape shape{Range(-20, 20), Range(-2, 24), Range(-2, 24), Range(-2, 20), kKinds};
    std::mt19937 random(11);
    for (int trial = 0; trial < 1500; ++trial) {
        MergeInputs inputs = RandomStack(random, shape);
        std::vector<ModelLayer> model;
        for (size_t i = 0; i < inputs.layers.size(); ++i) {
            std::vector<uint32_t> words;
            for (const Color32& pixel : inputs.layers[i]) words.push_back(Word(pixel));
            model.push_back({inputs.textureSizes[i], inputs.blendModes[i], std::move(words)});
        }
        RectInt cover = inputs.textureSizes[0];
        for (size_t i = 1; i < inputs.textureSizes.size(); ++i)
            cover = ModelFit(cover, inputs.textureSizes[i]);
        if (int64_t(cover.width) * cover.height < 0) continue;  // a creation failure: tested above

        const MergeResult result = Run(inputs);
        ASSERT_FALSE(result.failure) << trial << ": " << result.failure->what();
        const ModelCanvas expected = ModelMerge(inputs.textureSizes, model);
        ASSERT_EQ(result.combinedRect, expected.rect) << trial;
        ASSERT_EQ(result.canvas.size(), expected.pixels.size()) << trial;
        for (size_t k = 0; k < expected.pixels.size(); ++k) {
            ASSERT_EQ(Word(result.canvas[k]), expected.pixels[k])
                << "trial " << trial << " index " << k;
        }
    }
}

}  // namespace
}  // namespace pixcomp::test

// The entries in every floating-point state a calling thread may run in: other rounding modes,
// flush-to-zero, denormals-are-zero, unmasked exceptions, alone and together, each with no status
// flag raised and with all of them raised. In each the results are the default state's to the
// bit, nothing traps, the caller's control bits come back exactly and none of its flags is
// cleared; every host service the library calls, returning, throwing or jumping out, runs in the
// caller's state; and a call abandoned by a service leaves nothing behind for the next call.
//
// Only the library call itself runs in the caller's state: the test's own code, gtest's and the
// expectations stay in the default one (an unmasked inexact exception would trap in them).
#include <xmmintrin.h>

#include <array>
#include <bit>
#include <csetjmp>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "blend/BlendTesting.h"
#include "support/MergeSupport.h"
#include "support/PixcompTest.h"
#include "support/ViewSupport.h"

namespace pixcomp::test {
namespace {

using host::Service;

// ---- The states a caller may run in ----------------------------------------------------------

constexpr uint32_t kFlagBits = PIXCOMP_MXCSR_FLAG_BITS;
constexpr uint32_t kControlBits = PIXCOMP_MXCSR_CONTROL_BITS;
constexpr uint32_t kDefaultState = PIXCOMP_MXCSR_DEFAULT_STATE;
constexpr uint32_t kDaz = PIXCOMP_MXCSR_DENORMALS_ARE_ZERO;
constexpr uint32_t kInvalidMask = PIXCOMP_MXCSR_INVALID_MASK;
constexpr uint32_t kDenormalMask = PIXCOMP_MXCSR_DENORMAL_MASK;
constexpr uint32_t kDivideMask = PIXCOMP_MXCSR_DIVIDE_BY_ZERO_MASK;
constexpr uint32_t kOverflowMask = PIXCOMP_MXCSR_OVERFLOW_MASK;
constexpr uint32_t kUnderflowMask = PIXCOMP_MXCSR_UNDERFLOW_MASK;
constexpr uint32_t kInexactMask = PIXCOMP_MXCSR_INEXACT_MASK;
constexpr uint32_t kRoundDown = PIXCOMP_MXCSR_ROUND_DOWN;
constexpr uint32_t kRoundUp = PIXCOMP_MXCSR_ROUND_UP;
constexpr uint32_t kRoundTowardZero = PIXCOMP_MXCSR_ROUND_TOWARD_ZERO;
constexpr uint32_t kFtz = PIXCOMP_MXCSR_FLUSH_TO_ZERO;
constexpr uint32_t kEveryMask = PIXCOMP_MXCSR_EXCEPTION_MASKS;

struct Environment {
    const char* name;
    uint32_t control;
};

const Environment kEnvironments[] = {
    {"RoundDown", kDefaultState | kRoundDown},
    {"RoundUp", kDefaultState | kRoundUp},
    {"RoundTowardZero", kDefaultState | kRoundTowardZero},
    {"FlushToZero", kDefaultState | kFtz},
    {"DenormalsAreZero", kDefaultState | kDaz},
    {"FlushToZeroAndDenormalsAreZero", kDefaultState | kFtz | kDaz},
    {"InvalidUnmasked", kDefaultState & ~kInvalidMask},
    {"DenormalUnmasked", kDefaultState & ~kDenormalMask},
    {"DivideByZeroUnmasked", kDefaultState & ~kDivideMask},
    {"OverflowUnmasked", kDefaultState & ~kOverflowMask},
    {"UnderflowUnmasked", kDefaultState & ~kUnderflowMask},
    {"InexactUnmasked", kDefaultState & ~kInexactMask},
    {"DivideByZeroAndInvalidUnmasked", kDefaultState & ~(kDivideMask | kInvalidMask)},
    {"EveryExceptionUnmasked", kDefaultState & ~kEveryMask},
    {"EverythingAtOnce", (kDefaultState & ~kEveryMask) | kRoundTowardZero | kFtz | kDaz},
};

// The caller's whole MXCSR: an environment and the flags it had raised before the call.
struct Caller {
    Environment environment;
    uint32_t raisedFlags;

    uint32_t Mxcsr() const { return environment.control | raisedFlags; }
};

void PrintTo(const Caller& caller, std::ostream* out) {
    *out << caller.environment.name << (caller.raisedFlags != 0 ? " with flags raised" : "");
}

// What the library must leave: the caller's control bits exactly, and its raised flags raised.
using host::KeepsCallersState;

std::string Hex(uint32_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// Runs call(i) for i below count, each in the reference host's window with the thread in the
// state `mxcsr` and nothing else of the test in it, and returns the first state a call left that
// breaks the caller's rules.
template <class Call>
std::optional<uint32_t> RunAsCaller(uint32_t mxcsr, size_t count, const Call& call) {
    std::optional<uint32_t> broken;
    for (size_t i = 0; i < count; ++i) {
        const host::FloatStateCall made = host::CallInFloatState(mxcsr, [&] { call(i); });
        if (!broken && !KeepsCallersState(mxcsr, made.found)) broken = made.found;
    }
    return broken;
}

// The test's own state after a window: the default one, whatever the call did.
[[gnu::noinline]] void ExpectTestStateDefault() {
    EXPECT_EQ(Hex(_mm_getcsr() & kControlBits), Hex(kDefaultState));
}

// ---- Inputs ----------------------------------------------------------------------------------

float FromBits(uint32_t bits) { return std::bit_cast<float>(bits); }

// Floats that meet every special path: zeros, the smallest and other denormals, the smallest
// normal, ordinary channel values, values whose sums overflow, infinities, a quiet and a
// signalling NaN.
const std::array<float, 16> kSpecialFloats = {
    0.0f,
    -0.0f,
    FromBits(0x00000001),
    FromBits(0x000116C2),  // 1e-40
    -FromBits(0x000116C2),
    FromBits(0x00800000),
    0.2f,
    0.5f,
    1.0f,
    -2.5f,
    0.7f,
    FromBits(0x7F7FFFFF),
    FromBits(0x7F800000),
    FromBits(0xFF800000),
    FromBits(0x7FC00000),
    FromBits(0x7FA00000),
};

struct Triple {
    float r, g, b;
};

std::vector<Triple> SpecialTriples() {
    std::vector<Triple> triples;
    for (float r : kSpecialFloats) {
        for (float g : kSpecialFloats) {
            for (float b : kSpecialFloats) triples.push_back({r, g, b});
        }
    }
    return triples;
}

std::vector<uint32_t> BitsOf(const std::vector<float>& values) {
    std::vector<uint32_t> bits;
    for (float value : values) bits.push_back(Bits(value));
    return bits;
}

std::vector<uint32_t> BitsOf(const std::vector<Triple>& triples) {
    std::vector<uint32_t> bits;
    for (const Triple& t : triples) {
        bits.push_back(Bits(t.r));
        bits.push_back(Bits(t.g));
        bits.push_back(Bits(t.b));
    }
    return bits;
}

// A stack that takes every merge path: one layer per mode and two out-of-range modes, wider than
// eight lanes with a tail, overlapping each other and canvas pixels still clear, with clear
// and alpha-0 pixels (the lanes that divide by a zero alpha).
MergeInputs MixedStack() {
    PixelSource source(12);
    MergeInputs inputs;
    const int32_t modes[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10,
                             11, 12, 13, 14, 15, 16, 17, 18, 19, -1};
    int32_t layer = 0;
    for (int32_t mode : modes) {
        const RectInt rect{layer % 5, (layer * 3) % 7, 19, 6};
        std::vector<Color32> pixels;
        for (int32_t p = 0; p < rect.width * rect.height; ++p) {
            const uint32_t pick = source.Next() % 8;
            pixels.push_back(pick == 0   ? Color32{0, 0, 0, 0}
                             : pick == 1 ? Color32{source.Byte(), source.Byte(), 7, 0}
                                         : source.Pixel());
        }
        inputs.layers.push_back(pixels);
        inputs.textureSizes.push_back(rect);
        inputs.blendModes.push_back(mode);
        ++layer;
    }
    inputs.AddressLayers();
    return inputs;
}

// ---- The suite -------------------------------------------------------------------------------

class FloatEnvironmentTest : public HostTest, public ::testing::WithParamInterface<Caller> {
  protected:
    uint32_t Mxcsr() const { return GetParam().Mxcsr(); }

    // The results of `run` in the default state and in the caller's, which must be equal, with
    // the caller's state kept after every call.
    template <class Result, class Run>
    void ExpectSameAsDefault(const char* what, Run run) {
        Result expected{}, actual{};
        const auto defaultBroken = run(kDefaultState, expected);
        const auto broken = run(Mxcsr(), actual);
        ExpectTestStateDefault();
        EXPECT_FALSE(defaultBroken.has_value()) << what << " in the default state";
        EXPECT_FALSE(broken.has_value())
            << what << " left " << Hex(broken.value_or(0)) << " to a caller in " << Hex(Mxcsr());
        EXPECT_TRUE(expected == actual) << what << " differs from the default state";
    }

    // Every recorded service call ran in the state `mxcsr`.
    static void ExpectServicesIn(uint32_t mxcsr, const std::vector<host::ServiceCall>& calls,
                                 const std::string& what) {
        EXPECT_FALSE(calls.empty()) << what << ": no service was called";
        for (const host::ServiceCall& call : calls) {
            EXPECT_TRUE(KeepsCallersState(mxcsr, call.mxcsr))
                << what << ": " << host::ServiceName(call.service) << " ran in " << Hex(call.mxcsr)
                << " for a caller in " << Hex(mxcsr);
        }
    }

    // The merge of the mixed stack through one object, with the services it called; with
    // `askForReads`, every read of a layer rectangle asks the host's read check.
    struct Merged {
        std::vector<Color32> canvas;
        RectInt rect{};
        std::vector<host::ServiceCall> calls;
        std::optional<uint32_t> broken;
    };
    Merged MergeIn(host::Library& library, uint32_t mxcsr, bool askForReads = true) {
        MergeInputs inputs = MixedStack();
        const auto merge =
            library.Entry<PixcompMergeTexturesFn>(PIXCOMP_ID_TextureTasks_MergeTextures);
        Merged merged;
        const MergeResult result = RunMerge(
            merge, inputs,
            [&](NativeArray&, NativeArray& sizes, NativeArray&) {
                // Access bits the read test rejects.
                if (askForReads) {
                    Host().SetVersionWord(sizes.safety, uint32_t(sizes.safety.version) | 1u);
                }
            },
            [&](const auto& run) {
                Host().StartRecording();
                merged.broken = RunAsCaller(mxcsr, 1, [&](size_t) { run(); });
                merged.calls = Host().StopRecording();
            });
        EXPECT_FALSE(result.failure) << result.failure->what();
        merged.rect = result.combinedRect;
        merged.canvas = result.canvas;
        return merged;
    }

    // After a call that a service abandoned: the next call in the default state computes as
    // before and its services see the default state, so nothing of the abandoned one was left.
    // Its reads need no check, which a jumping host would answer by jumping.
    void ExpectNothingLeftBehind() {
        const Merged after = MergeIn(Library(), kDefaultState, false);
        EXPECT_FALSE(after.broken.has_value());
        ExpectServicesIn(kDefaultState, after.calls, "the merge after an abandoned call");
        const Merged fresh = MergeIn(Library(), kDefaultState, false);
        EXPECT_TRUE(after.canvas == fresh.canvas);
    }
};

TEST_P(FloatEnvironmentTest, BlendModesGiveTheDefaultBytes) {
    PixelSource source(7);
    std::vector<Color32> prev(2000), in(2000);
    for (size_t i = 0; i < prev.size(); ++i) {
        prev[i] = source.CanvasPixel();
        in[i] = source.Pixel();
    }
    for (const BlendMode& mode : kBlendModes) {
        const PixcompBlendFn blend = BlendEntry(mode);
        ExpectSameAsDefault<std::vector<uint32_t>>(
            mode.name, [&](uint32_t mxcsr, std::vector<uint32_t>& words) {
                std::vector<Color32> out(prev.size());
                const auto broken = RunAsCaller(
                    mxcsr, prev.size(), [&](size_t i) { blend(&prev[i], &in[i], &out[i]); });
                for (const Color32& pixel : out) words.push_back(Word(pixel));
                return broken;
            });
    }
}

TEST_P(FloatEnvironmentTest, ByteHelpersGiveTheDefaultBytes) {
    const char* const helpers[] = {
        PIXCOMP_ID_PixelBlends_MultiplyUnsignedByte, PIXCOMP_ID_PixelBlends_ScreenUnsignedByte,
        PIXCOMP_ID_PixelBlends_DivideUnsignedByte,   PIXCOMP_ID_PixelBlends_ExclusionChannel,
        PIXCOMP_ID_PixelBlends_DodgeChannel,         PIXCOMP_ID_PixelBlends_BurnChannel,
        PIXCOMP_ID_PixelBlends_SoftLightChannel,     PIXCOMP_ID_PixelBlends_HardLightChannel,
        PIXCOMP_ID_PixelBlends_DifferenceChannel,    PIXCOMP_ID_PixelBlends_DivideChannel};
    // Every first byte against every third second byte and both ends.
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; b += (b == 0 || b >= 252) ? 1 : 3) pairs.emplace_back(a, b);
    }
    for (const char* id : helpers) {
        const auto helper = Entry<PixcompByteFn>(id);
        ExpectSameAsDefault<std::vector<uint32_t>>(
            id, [&](uint32_t mxcsr, std::vector<uint32_t>& results) {
                results.assign(pairs.size(), 0);
                return RunAsCaller(mxcsr, pairs.size(), [&](size_t i) {
                    results[i] = helper(pairs[i].first, pairs[i].second);
                });
            });
    }
}

TEST_P(FloatEnvironmentTest, FloatHelpersGiveTheDefaultBits) {
    const std::vector<Triple> triples = SpecialTriples();
    for (const char* id :
         {PIXCOMP_ID_PixelBlends_GetLuminosity, PIXCOMP_ID_PixelBlends_GetSaturation}) {
        const auto helper = Entry<PixcompFloat3Fn>(id);
        ExpectSameAsDefault<std::vector<uint32_t>>(
            id, [&](uint32_t mxcsr, std::vector<uint32_t>& bits) {
                std::vector<float> results(triples.size());
                const auto broken = RunAsCaller(mxcsr, triples.size(), [&](size_t i) {
                    results[i] = helper(triples[i].r, triples[i].g, triples[i].b);
                });
                bits = BitsOf(results);
                return broken;
            });
    }
    for (const char* id :
         {PIXCOMP_ID_PixelBlends_SetLuminosity, PIXCOMP_ID_PixelBlends_SetSaturation}) {
        const auto helper = Entry<PixcompFloat3RefScalarFn>(id);
        ExpectSameAsDefault<std::vector<uint32_t>>(
            id, [&](uint32_t mxcsr, std::vector<uint32_t>& bits) {
                std::vector<Triple> results;
                for (const Triple& t : triples) {
                    for (size_t v = 0; v < kSpecialFloats.size(); ++v) results.push_back(t);
                }
                const auto broken = RunAsCaller(mxcsr, results.size(), [&](size_t i) {
                    Triple& t = results[i];
                    helper(&t.r, &t.g, &t.b, kSpecialFloats[i % kSpecialFloats.size()]);
                });
                bits = BitsOf(results);
                return broken;
            });
    }
    const auto clipColor = Entry<PixcompFloat3RefFn>(PIXCOMP_ID_PixelBlends_ClipColor);
    ExpectSameAsDefault<std::vector<uint32_t>>(
        "ClipColor", [&](uint32_t mxcsr, std::vector<uint32_t>& bits) {
            std::vector<Triple> results = triples;
            const auto broken = RunAsCaller(mxcsr, results.size(), [&](size_t i) {
                clipColor(&results[i].r, &results[i].g, &results[i].b);
            });
            bits = BitsOf(results);
            return broken;
        });
    for (const char* id : {PIXCOMP_ID_PixelBlends_MinRef, PIXCOMP_ID_PixelBlends_MaxRef}) {
        const auto select = Entry<PixcompFloatRefSelectFn>(id);
        ExpectSameAsDefault<std::vector<uint32_t>>(
            id, [&](uint32_t mxcsr, std::vector<uint32_t>& chosen) {
                std::vector<Triple> pairs = triples;  // r and g of each triple
                chosen.assign(pairs.size(), 0);
                return RunAsCaller(mxcsr, pairs.size(), [&](size_t i) {
                    chosen[i] = select(&pairs[i].r, &pairs[i].g) == &pairs[i].r ? 1 : 2;
                });
            });
    }
}

// The figure of the failing case: a grey of denormal channels has a denormal luminosity, which
// flush-to-zero or denormals-are-zero in the caller's thread turned into 0.
TEST_P(FloatEnvironmentTest, DenormalGreyKeepsItsLuminosity) {
    const auto getLuminosity = Entry<PixcompFloat3Fn>(PIXCOMP_ID_PixelBlends_GetLuminosity);
    const float grey = FromBits(0x000116C2);  // 1e-40
    float luminosity = 0.0f;
    RunAsCaller(Mxcsr(), 1, [&](size_t) { luminosity = getLuminosity(grey, grey, grey); });
    EXPECT_EQ(Hex(Bits(luminosity)), Hex(Bits(0x1.16c3p-133f)));
}

TEST_P(FloatEnvironmentTest, AddOpacityGivesTheDefaultAlphas) {
    const auto addOpacity = Entry<PixcompAddOpacityFn>(PIXCOMP_ID_TextureTasks_AddOpacity);
    const float opacities[] = {0.5f,
                               0.33333334f,
                               0.99999994f,
                               1.0f,
                               2.5f,
                               -0.0f,
                               -1.0f,
                               FromBits(0x000116C2),
                               1e30f,
                               FromBits(0x7F800000),
                               FromBits(0x7FC00000)};
    for (float opacity : opacities) {
        ExpectSameAsDefault<std::vector<uint32_t>>("AddOpacity", [&](uint32_t mxcsr,
                                                                     std::vector<uint32_t>& words) {
            std::vector<Color32> texture;
            for (int alpha = 0; alpha < 256; ++alpha) {
                texture.push_back({uint8_t(alpha), 3, uint8_t(255 - alpha), uint8_t(alpha)});
            }
            NativeArray view = Host().View(texture.data(), int32_t(texture.size()));
            const auto broken = RunAsCaller(mxcsr, 1, [&](size_t) { addOpacity(&view, opacity); });
            for (const Color32& pixel : texture) words.push_back(Word(pixel));
            return broken;
        });
    }
}

// The entries that work in integers alone: the rectangle helpers, the image test and the flip,
// over rectangles that wrap and images empty and not, with the read check asked at every element
// read, so that their services run too. Whatever state the caller runs in, they give the default
// state's results and leave its state as it was.
TEST_P(FloatEnvironmentTest, IntegerEntriesGiveTheDefaultResults) {
    const std::vector<RectInt> rects = {
        {3, -4, 10, 2}, {-7, 5, -3, 8}, {2147483600, 0, 100, 1}, {0, -2147483647, 1, -9}};
    const auto readChecked = [&](auto* data, size_t length) {
        NativeArray view = Host().View(data, int32_t(length));
        Host().SetVersionWord(view.safety, uint32_t(view.safety.version) | 1u);
        return view;
    };
    const auto getCombinedRect =
        Entry<PixcompGetCombinedRectFn>(PIXCOMP_ID_TextureTasks_GetCombinedRect);
    ExpectSameAsDefault<std::vector<int32_t>>(
        "GetCombinedRect", [&](uint32_t mxcsr, std::vector<int32_t>& fields) {
            std::vector<RectInt> list = rects;
            NativeArray view = readChecked(list.data(), list.size());
            RectInt combined{};
            Host().StartRecording();
            const auto broken =
                RunAsCaller(mxcsr, 1, [&](size_t) { getCombinedRect(&view, &combined); });
            ExpectServicesIn(mxcsr, Host().StopRecording(), "GetCombinedRect");
            fields = {combined.x, combined.y, combined.width, combined.height};
            return broken;
        });
    const auto fit = Entry<PixcompFitRectInsideRectFn>(PIXCOMP_ID_TextureTasks_FitRectInsideRect);
    ExpectSameAsDefault<std::vector<int32_t>>(
        "FitRectInsideRect", [&](uint32_t mxcsr, std::vector<int32_t>& fields) {
            fields.clear();
            std::optional<uint32_t> broken;
            for (RectInt base : rects) {
                for (RectInt other : rects) {
                    const auto callBroken =
                        RunAsCaller(mxcsr, 1, [&](size_t) { fit(&base, &other); });
                    if (!broken) broken = callBroken;
                    fields.insert(fields.end(), {base.x, base.y, base.width, base.height});
                }
            }
            return broken;
        });
    const auto isEmptyImage = Entry<PixcompIsEmptyImageFn>(PIXCOMP_ID_ImportUtilities_IsEmptyImage);
    ExpectSameAsDefault<std::vector<uint32_t>>(
        "IsEmptyImage", [&](uint32_t mxcsr, std::vector<uint32_t>& answers) {
            std::vector<Color32> image(5, Color32{255, 255, 255, 0});
            answers.clear();
            std::optional<uint32_t> broken;
            for (const Color32 last : {Color32{255, 255, 255, 0}, Color32{0, 0, 0, 1}}) {
                image.back() = last;
                NativeArray view = readChecked(image.data(), image.size());
                Host().StartRecording();
                uint32_t answer = 2;
                const auto callBroken =
                    RunAsCaller(mxcsr, 1, [&](size_t) { answer = isEmptyImage(&view); });
                ExpectServicesIn(mxcsr, Host().StopRecording(), "IsEmptyImage");
                if (!broken) broken = callBroken;
                answers.push_back(answer);
            }
            return broken;
        });
    const auto flip = Entry<PixcompFlipTextureYFn>(PIXCOMP_ID_TextureTasks_FlipTextureY);
    ExpectSameAsDefault<std::vector<uint32_t>>(
        "FlipTextureY", [&](uint32_t mxcsr, std::vector<uint32_t>& words) {
            PixelSource source(3);
            std::vector<Color32> pixels(15);
            for (Color32& pixel : pixels) pixel = source.Pixel();
            int2 size{5, 3};
            const auto broken = RunAsCaller(
                mxcsr, 1, [&](size_t) { flip(pixels.data(), int32_t(pixels.size()), &size); });
            for (const Color32& pixel : pixels) words.push_back(Word(pixel));
            return broken;
        });
}

TEST_P(FloatEnvironmentTest, MergeGivesTheDefaultCanvasInBothObjects) {
    for (host::Library* library : {&Library(), &PlainLibrary()}) {
        const Merged expected = MergeIn(*library, kDefaultState);
        const Merged actual = MergeIn(*library, Mxcsr());
        ExpectTestStateDefault();
        EXPECT_FALSE(actual.broken.has_value()) << "the merge left " << Hex(*actual.broken);
        EXPECT_EQ(actual.rect, expected.rect);
        EXPECT_TRUE(actual.canvas == expected.canvas);
    }
}

// The merge calls the allocator, the handle and job services and a read check per layer
// rectangle element; the flip also disposes its temporary, which calls the rest.
TEST_P(FloatEnvironmentTest, ServicesRunInTheCallersState) {
    ExpectServicesIn(Mxcsr(), MergeIn(Library(), Mxcsr()).calls, "MergeTextures");

    const auto flip = Entry<PixcompFlipTextureYFn>(PIXCOMP_ID_TextureTasks_FlipTextureY);
    std::vector<Color32> pixels(12, Color32{1, 2, 3, 4});
    int2 size{4, 3};
    Host().StartRecording();
    const auto broken = RunAsCaller(
        Mxcsr(), 1, [&](size_t) { flip(pixels.data(), int32_t(pixels.size()), &size); });
    const std::vector<host::ServiceCall> calls = Host().StopRecording();
    EXPECT_FALSE(broken.has_value());
    ExpectServicesIn(Mxcsr(), calls, "FlipTextureY");
    EXPECT_EQ(ServicesOf(calls),
              (std::vector<Service>{Service::MallocTracked, Service::Create_Injected,
                                    Service::get_IsExecutingJob, Service::IsDefaultValue,
                                    Service::CheckDeallocateAndThrow_Injected,
                                    Service::IsTempMemoryHandle_Injected, Service::Release_Injected,
                                    Service::FreeTracked}));
}

// The service that ends an AddOpacity call for good: the abort service, or the read check.
enum class Exit { ByAbort, ByCheck };

struct Abandoned {
    std::vector<host::ServiceCall> calls;
    std::optional<uint32_t> broken;
    bool reported = false;
};

class AbandonedCallTest : public FloatEnvironmentTest {
  protected:
    // AddOpacity on a view whose first index the view does not accept (abort), or whose read
    // check the host refuses (check).
    Abandoned AddOpacityEndingIn(Exit exit) {
        const auto addOpacity = Entry<PixcompAddOpacityFn>(PIXCOMP_ID_TextureTasks_AddOpacity);
        std::vector<Color32> texture(4, Color32{9, 9, 9, 200});
        NativeArray view = Host().View(texture.data(), int32_t(texture.size()));
        if (exit == Exit::ByAbort) view.minIndex = 1;
        if (exit == Exit::ByCheck) {
            Host().SetVersionWord(view.safety, uint32_t(view.safety.version) | 1u);
            Host().SetCheckPolicy([](Service, const AtomicSafetyHandle&) { return false; });
        }
        Abandoned abandoned;
        Host().StartRecording();
        abandoned.broken = RunAsCaller(Mxcsr(), 1, [&](size_t) {
            try {
                addOpacity(&view, 0.5f);
            } catch (const host::Failure&) {
                abandoned.reported = true;
            }
        });
        abandoned.calls = Host().StopRecording();
        Host().Reset();
        return abandoned;
    }
};

TEST_P(AbandonedCallTest, ThrowingServicesRunInTheCallersStateAndLeaveNothing) {
    for (Exit exit : {Exit::ByAbort, Exit::ByCheck}) {
        const Abandoned abandoned = AddOpacityEndingIn(exit);
        const char* what = exit == Exit::ByAbort ? "abort" : "refused check";
        EXPECT_TRUE(abandoned.reported) << what;
        EXPECT_FALSE(abandoned.broken.has_value())
            << what << " left " << Hex(abandoned.broken.value_or(0));
        ExpectServicesIn(Mxcsr(), abandoned.calls, what);
        ExpectNothingLeftBehind();
    }
}

// ---- A host of its own ------------------------------------------------------------------------
//
// A host whose abort and read-check services note the call through the reference host's own and
// then jump back to the caller of the entry, as a host written in C does, and whose job query
// raises a status flag of its own.

std::jmp_buf gJumpBack;

void JumpingAbort(const char* exceptionTypeName, const char* message) {
    try {
        host::Host::Instance().ServiceFunction<Service::dravo_abort>()(exceptionTypeName, message);
    } catch (const host::Failure&) {
    }
    std::longjmp(gJumpBack, 1);
}

void JumpingCheck(AtomicSafetyHandle* handleCopy) {
    host::Host::Instance().ServiceFunction<Service::CheckReadAndThrowNoEarlyOut_Injected>()(
        handleCopy);
    std::longjmp(gJumpBack, 1);
}

constexpr uint32_t kDivideFlag = PIXCOMP_MXCSR_DIVIDE_BY_ZERO_FLAG;

float gNestedLuminosity = 0.0f;

// Raises a flag, and calls an entry of the library again from inside the service, as a host may.
uint8_t RelayingJobQuery() {
    _mm_setcsr(_mm_getcsr() | kDivideFlag);
    const float grey = FromBits(0x000116C2);
    gNestedLuminosity =
        Entry<PixcompFloat3Fn>(PIXCOMP_ID_PixelBlends_GetLuminosity)(grey, grey, grey);
    return host::Host::Instance().ServiceFunction<Service::get_IsExecutingJob>()();
}

// The entry call between setjmp and the jump; returns the state found after the jump, or
// nothing when the call returned.
[[gnu::noinline]] std::optional<uint32_t> RunJumpingOut(uint32_t mxcsr, PixcompAddOpacityFn call,
                                                        NativeArray* view) {
    const uint32_t own = _mm_getcsr();
    if (setjmp(gJumpBack) != 0) {
        const uint32_t found = _mm_getcsr();
        _mm_setcsr(own);
        return found;
    }
    _mm_setcsr(mxcsr);
    call(view, 0.5f);
    _mm_setcsr(own);
    return std::nullopt;
}

class RelayingHostTest : public FloatEnvironmentTest {
  protected:
    void SetUp() override {
        FloatEnvironmentTest::SetUp();
        Host().OverrideAnswer(host::ServiceName(Service::dravo_abort),
                              reinterpret_cast<void*>(&JumpingAbort));
        Host().OverrideAnswer(host::ServiceName(Service::CheckReadAndThrowNoEarlyOut_Injected),
                              reinterpret_cast<void*>(&JumpingCheck));
        Host().OverrideAnswer(host::ServiceName(Service::get_IsExecutingJob),
                              reinterpret_cast<void*>(&RelayingJobQuery));
        Library().Initialize();
    }
    void TearDown() override {
        FloatEnvironmentTest::TearDown();
        Library().Initialize();
    }
};

TEST_P(RelayingHostTest, JumpingServicesRunInTheCallersStateAndLeaveNothing) {
    const auto addOpacity = Entry<PixcompAddOpacityFn>(PIXCOMP_ID_TextureTasks_AddOpacity);
    for (Exit exit : {Exit::ByAbort, Exit::ByCheck}) {
        const char* what = exit == Exit::ByAbort ? "jumping abort" : "jumping check";
        std::vector<Color32> texture(4, Color32{9, 9, 9, 200});
        NativeArray view = Host().View(texture.data(), int32_t(texture.size()));
        if (exit == Exit::ByAbort) view.minIndex = 1;
        if (exit == Exit::ByCheck) {
            Host().SetVersionWord(view.safety, uint32_t(view.safety.version) | 1u);
        }
        Host().StartRecording();
        const std::optional<uint32_t> found = RunJumpingOut(Mxcsr(), addOpacity, &view);
        const std::vector<host::ServiceCall> calls = Host().StopRecording();
        ASSERT_TRUE(found.has_value()) << what << ": the call returned";
        EXPECT_TRUE(KeepsCallersState(Mxcsr(), *found)) << what << " left " << Hex(*found);
        ExpectServicesIn(Mxcsr(), calls, what);
        ExpectNothingLeftBehind();
    }
}

// The job query of a flip calls an entry again and raises a flag. The inner call computes as any
// other; the flip's later services (its temporary's disposal) still run in the caller's state;
// and the host's flag is the caller's too, so it stays raised.
TEST_P(RelayingHostTest, ServicesThatCallAgainOrRaiseFlagsKeepTheCallersState) {
    const auto flip = Entry<PixcompFlipTextureYFn>(PIXCOMP_ID_TextureTasks_FlipTextureY);
    std::vector<Color32> pixels(6);
    int2 size{3, 2};
    uint32_t found = 0;
    gNestedLuminosity = 0.0f;
    Host().StartRecording();
    const auto broken = RunAsCaller(Mxcsr(), 1, [&](size_t) {
        flip(pixels.data(), int32_t(pixels.size()), &size);
        found = _mm_getcsr();
    });
    const std::vector<host::ServiceCall> calls = Host().StopRecording();
    EXPECT_FALSE(broken.has_value()) << "the flip left " << Hex(broken.value_or(0));
    EXPECT_EQ(found & kDivideFlag, kDivideFlag) << "the flip left " << Hex(found);
    EXPECT_EQ(Hex(Bits(gNestedLuminosity)), Hex(Bits(0x1.16c3p-133f)));
    ASSERT_EQ(calls.size(), 8u);
    ExpectServicesIn(Mxcsr() | kDivideFlag, {calls.begin() + 3, calls.end()},
                     "the disposal after the job query");
}

std::vector<Caller> Callers() {
    std::vector<Caller> callers;
    for (const Environment& environment : kEnvironments) {
        callers.push_back({environment, 0});
        callers.push_back({environment, kFlagBits});
    }
    return callers;
}

std::string CallerName(const ::testing::TestParamInfo<Caller>& info) {
    return std::string(info.param.environment.name) +
           (info.param.raisedFlags != 0 ? "_FlagsRaised" : "");
}

INSTANTIATE_TEST_SUITE_P(Callers, FloatEnvironmentTest, ::testing::ValuesIn(Callers()), CallerName);
INSTANTIATE_TEST_SUITE_P(Callers, AbandonedCallTest, ::testing::ValuesIn(Callers()), CallerName);
INSTANTIATE_TEST_SUITE_P(Callers, RelayingHostTest, ::testing::ValuesIn(Callers()), CallerName);

// The reference host's record of a service call carries the state it was called in.
TEST_F(HostTest, RecordedServiceCallsNoteTheirFloatingPointState) {
    const auto isExecutingJob = Host().ServiceFunction<Service::get_IsExecutingJob>();
    const uint32_t state = kDefaultState | kRoundUp | kFtz | 0x21;
    Host().StartRecording();
    RunAsCaller(state, 1, [&](size_t) { isExecutingJob(); });
    const std::vector<host::ServiceCall> calls = Host().StopRecording();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(Hex(calls[0].mxcsr), Hex(state));
}

}  // namespace
}  // namespace pixcomp::test

// The fast merge against the plain one, two objects built from the same sources with the fast
// path compiled in and out: byte for byte on the canvas and call for call on the host services,
// over thousands of random stacks, with version words that make some accesses ask the host.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/MergeSupport.h"

namespace pixcomp::test {
namespace {

using host::Service;
using test::PixelKind;

// A recorded call with addresses the two runs cannot share (stack copies, fresh blocks and
// version words) replaced by the order in which they first appeared.
struct NormalizedCall {
    Service service;
    int word;
    int32_t version;
    int safetyId;
    int64_t size;
    int32_t alignment, allocator, callstacks;
    int block;
    std::string typeName, message;
    bool operator==(const NormalizedCall&) const = default;
};

std::vector<NormalizedCall> Normalize(const std::vector<host::ServiceCall>& calls) {
    std::map<const void*, int> words, blocks;
    std::map<int32_t, int> safetyIds;
    auto index = [](std::map<const void*, int>& seen, const void* address) {
        if (address == nullptr) return -1;
        return seen.emplace(address, int(seen.size())).first->second;
    };
    std::vector<NormalizedCall> normalized;
    for (const auto& c : calls) {
        const int safetyId =
            safetyIds.emplace(c.handle.safetyId, int(safetyIds.size())).first->second;
        normalized.push_back({c.service, index(words, c.handle.versionWord), c.handle.version,
                              safetyId, c.size, c.alignment, c.allocator, c.callstacks,
                              index(blocks, c.block), c.typeName, c.message});
    }
    return normalized;
}

// Where two call logs first part, for the failure message.
std::string FirstDivergence(const std::vector<NormalizedCall>& a,
                            const std::vector<NormalizedCall>& b) {
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i >= a.size() || i >= b.size() || !(a[i] == b[i])) {
            auto name = [&](const std::vector<NormalizedCall>& calls) {
                return i < calls.size() ? std::string(host::ServiceName(calls[i].service))
                                        : std::string("(end)");
            };
            return "call " + std::to_string(i) + ": fast " + name(a) + ", plain " + name(b);
        }
    }
    return "none";
}

// Version words of a trial: all matching; the canvas's read or write bit wrong, or the input
// views' read bit wrong, until the host is asked `fixAfter` times; or the input views' read bit
// wrong throughout.
enum class Versions { Match, CanvasRead, CanvasWrite, Inputs, InputsUntilFixed };

struct Trial {
    MergeInputs inputs;
    Versions versions = Versions::Match;
    int fixAfter = 1;  // check calls after which the words are set right again
    // A layer whose pixels the host's canvas block is made to hold, and the canvas's pixel count
    // (known to the trials that set it).
    int aliasedLayer = -1;
    int64_t canvasPixels = 0;
    int wrongView = -1;  // with Inputs*, the one view (textures, sizes, modes) whose bit is wrong
};

// Layer pixels in runs of one kind, as in pixel art: transparent with colour, opaque, all zeros or
// any word, over rectangles of every position and size, in every mode and values out of range.
constexpr PixelKind kLayerKinds[] = {PixelKind::TransparentColoured,
                                     PixelKind::Opaque,
                                     PixelKind::Opaque,
                                     PixelKind::Zero,
                                     PixelKind::Random,
                                     PixelKind::Random};

StackShape Shape() {
    using Range = std::uniform_int_distribution<int>;
    return {Range(-40, 40), Range(-3, 67), Range(-2, 12), Range(-3, 21), kLayerKinds, 16};
}

void AddLayer(MergeInputs& inputs, std::mt19937& random) {
    StackShape shape = Shape();
    AddRandomLayer(inputs, random, shape);
}

Trial RandomTrial(std::mt19937& random) {
    std::uniform_int_distribution<int> versions(0, 7), fixAfter(1, 40);
    Trial trial;
    trial.inputs = RandomStack(random, Shape());
    MergeInputs& inputs = trial.inputs;
    // Now and then a stack the merge must refuse part way: a mode or rectangle missing, or a
    // layer without an address.
    const int damage = int(random() % 40);
    if (damage == 0 && !inputs.blendModes.empty()) inputs.blendModes.pop_back();
    if (damage == 1 && inputs.textures.size() > 1) {
        inputs.textureSizes.resize(inputs.textures.size() - 1);
    }
    if (damage == 2 && !inputs.textures.empty()) {
        inputs.textures[random() % inputs.textures.size()] = 0;
    }
    const int v = versions(random);
    trial.versions = v < 4 ? Versions::Match : Versions(v - 3 > 3 ? 3 : v - 3);
    trial.fixAfter = fixAfter(random);
    return trial;
}

// The canvas as the small-bands object cuts it: bands of 4 KB of canvas rows, at least one row,
// taken from the top of the canvas down.
int32_t SmallBandRows(int32_t canvasWidth) { return std::max(1, 1024 / canvasWidth); }

// What a set of band trials reached: for each canvas width, the rows a layer's top and bottom
// edges lie below the top of their band; and for each stack length, the layers that failed a
// proof (their pixels in the canvas block, no address, no mode, the host asked) at each position.
struct BandCoverage {
    std::set<std::pair<int32_t, int32_t>> topOffsets, bottomOffsets;
    std::set<std::tuple<int, int, int>> failures;  // (kind, layers, position)
};

// A canvas of one to three bands of the small-bands object plus a partial one (or none), its
// rectangle set by a first layer that covers it, and layers of any rows and columns inside it;
// then, at a random position, a layer that fails a proof in one way.
Trial BandTrial(std::mt19937& random, BandCoverage& coverage) {
    static constexpr int32_t kWidths[] = {7, 33, 64, 100, 300, 1100};
    const int32_t width = kWidths[random() % std::size(kWidths)];
    const int32_t bandRows = SmallBandRows(width);
    const int32_t height =
        bandRows * int32_t(1 + random() % 3) + int32_t(random() % uint32_t(bandRows));
    std::uniform_int_distribution<int> position(-50, 50), layerCount(1, 7);
    Trial trial;
    MergeInputs& inputs = trial.inputs;
    const RectInt canvas{position(random), position(random), width, height};
    const int layers = layerCount(random);
    inputs.textureSizes.push_back(canvas);
    for (int i = 1; i < layers; ++i) {
        auto span = [&](int32_t size) {
            int32_t a = int32_t(random() % uint32_t(size)), b = int32_t(random() % uint32_t(size));
            if (a > b) std::swap(a, b);
            return std::pair{a, b + 1 - int32_t(random() % 8 == 0) * (b + 1 - a)};
        };
        const auto [low, end] = span(height);
        const auto [left, right] = span(width);
        inputs.textureSizes.push_back({canvas.x + left, canvas.y + low, right - left, end - low});
        if (end > low && right > left) {
            coverage.topOffsets.emplace(width, (height - end) % bandRows);
            coverage.bottomOffsets.emplace(width, (height - low) % bandRows);
        }
    }
    for (int i = 0; i < layers; ++i) AddLayer(inputs, random);
    inputs.AddressLayers();
    trial.canvasPixels = int64_t{width} * height;
    const int failing = int(random() % uint32_t(layers));
    const int kind = int(random() % 8);
    const RectInt rect = inputs.textureSizes[failing];
    const bool hasPixels = rect.width > 0 && rect.height > 0;
    switch (kind) {
        case 0:
            if (hasPixels) trial.aliasedLayer = failing;
            break;
        case 1:
            inputs.textures[failing] = 0;
            break;
        case 2:
            inputs.blendModes.resize(failing);
            break;
        case 3:
            trial.versions = Versions::InputsUntilFixed;
            trial.wrongView = int(random() % 4) - 1;
            break;
        case 4:
            trial.versions = Versions::CanvasWrite;
            break;
        default:  // every layer passes
            break;
    }
    if (kind < 3 && (hasPixels || kind == 2)) coverage.failures.emplace(kind, layers, failing);
    trial.fixAfter = int(1 + random() % 30);
    return trial;
}

// A canvas of several shipped bands and a partial one, for the fast object itself.
Trial LargeTrial(std::mt19937& random, int32_t width, int32_t height) {
    Trial trial;
    MergeInputs& inputs = trial.inputs;
    inputs.textureSizes.push_back({-3, 5, width, height});
    for (int i = 0; i < 4; ++i) {
        const int32_t low = int32_t(random() % uint32_t(height)), left = int32_t(random() % 64);
        inputs.textureSizes.push_back({-3 + left, 5 + low, width - left - int32_t(random() % 64),
                                       height - low - int32_t(random() % uint32_t(height - low))});
    }
    for (size_t i = 0; i < inputs.textureSizes.size(); ++i) AddLayer(inputs, random);
    inputs.AddressLayers();
    trial.canvasPixels = int64_t{width} * height;
    trial.aliasedLayer = int(random() % 6) - 1;
    return trial;
}

// Layers that leave 32-pixel chunks of the canvas opaque or clear (all zeros, which a transparent
// layer pixel leaves as they are), then change part of them (translucent pixels, or framed modes
// that put an alpha-0 coloured pixel on a clear one), then cross them again with transparent
// pixels. A transparent strip is settled at one test only where every canvas pixel under it is
// still opaque or clear, and it must learn that from the canvas as it is now, not as earlier layers
// left it: one pixel a later layer changed, in any lane of any group, must take the
// transparent-layer step, or the colours a transparent layer pixel drops would stay. Widths run
// from a few pixels to several strips, at every column offset from the chunks.
struct ChunkCoverage {
    std::set<int32_t> offsets;  // a layer's first canvas pixel, modulo 32
    std::set<int32_t> tails;    // a layer's width, modulo 32
};

using Kinds = std::span<const PixelKind>;
constexpr PixelKind kOpaque[] = {PixelKind::Opaque}, kZero[] = {PixelKind::Zero},
                    kTransparentColoured[] = {PixelKind::TransparentColoured},
                    kTranslucent[] = {PixelKind::Translucent};
// The canvas's stretches, and the pixels of the layers that cross it clear.
constexpr Kinds kKeptKinds[] = {kZero, kOpaque},
                kTransparentKinds[] = {kTransparentColoured, kZero};
// The pixels of the layers that change it: translucent, or a mix of those and the others.
constexpr PixelKind kMixed[] = {PixelKind::Opaque, PixelKind::Zero, PixelKind::TransparentColoured,
                                PixelKind::Translucent};
constexpr Kinds kChangingKinds[] = {kTranslucent, kMixed};

Trial ChunkTrial(std::mt19937& random, ChunkCoverage& coverage) {
    static constexpr int32_t kWidths[] = {32, 64, 96, 100, 161, 320};
    const int32_t width = kWidths[random() % std::size(kWidths)];
    const int32_t height = int32_t(1 + random() % 24);
    Trial trial;
    MergeInputs& inputs = trial.inputs;
    // The canvas: opaque and clear stretches, in Normal.
    inputs.textureSizes.push_back({0, 0, width, height});
    std::vector<Color32> base(size_t(width) * height);
    for (size_t p = 0; p < base.size(); p += 16) {
        const std::vector<Color32> stretch =
            ToPixels(RandomPixels(random, 16, kKeptKinds[random() % 2]));
        std::copy_n(stretch.begin(), std::min<size_t>(16, base.size() - p), base.begin() + p);
    }
    inputs.layers.push_back(std::move(base));
    inputs.blendModes.push_back(BlendModes_Normal);
    const int rounds = int(1 + random() % 4);
    for (int r = 0; r < 2 * rounds; ++r) {
        // Even layers change the canvas, odd ones cross it with transparent pixels, and a third
        // of the even ones too, so that transparent layers also follow one another over the
        // translucent pixels the others left.
        const bool changing = r % 2 == 0 && random() % 3 != 0;
        // Half the layers start on a chunk, where their strips meet the chunks whole.
        const int32_t any = int32_t(random() % uint32_t(width));
        const int32_t left = random() % 2 ? any - any % 32 : any;
        const int32_t w = int32_t(1 + random() % uint32_t(width - left));
        const int32_t low = int32_t(random() % uint32_t(height));
        const int32_t h = int32_t(1 + random() % uint32_t(height - low));
        inputs.textureSizes.push_back({left, low, w, h});
        coverage.offsets.insert(left % 32);
        coverage.tails.insert(w % 32);
        const Kinds* choices = changing ? kChangingKinds : kTransparentKinds;
        const Kinds kinds = choices[random() % 2];
        inputs.layers.push_back(ToPixels(RandomPixels(random, size_t(w) * h, kinds)));
        const bool framed = random() % 2 == 0;
        inputs.blendModes.push_back(framed ? BlendModes(1 + random() % (BlendModes_Count - 1))
                                           : BlendModes_Normal);
    }
    inputs.AddressLayers();
    return trial;
}

// Layers that a later Normal layer may cover opaquely, which the fast objects then leave out in
// canvas strips of 32 columns: covering layers at every column offset, width tail and first row
// modulo 32, at every position of the stack, with layers of every mode under and over them; and
// layers that must not cover: opaque but for one pixel (alpha 254, 0 or any), or opaque in a
// framed mode. Out-of-range modes are blended as Normal, and cover as it does. Now and then a
// layer takes the definition (its pixels in the canvas block), which ends a batch: what the layers
// after it cover must not reach the layers before it.
enum class Cover { Whole, Holed, Framed, OutOfRange };

struct OcclusionCoverage {
    std::set<int32_t> offsets, tails, rows;   // of covering layers, modulo 32
    std::set<std::pair<int, int>> positions;  // (layers, position of a covering one)
    std::set<std::pair<int, bool>> modes;     // (mode, above a covering layer)
    std::set<Cover> covers;
    int split = 0;  // trials with a layer ending a batch
};

constexpr PixelKind kUnderKinds[] = {PixelKind::Opaque, PixelKind::Zero,
                                     PixelKind::TransparentColoured, PixelKind::Translucent,
                                     PixelKind::Random};

// Opaque pixels, and for a holed cover one pixel that is not.
std::vector<Color32> CoverPixels(std::mt19937& random, size_t count, Cover cover) {
    std::vector<uint32_t> words = RandomPixels(random, count, kOpaque);
    if (cover == Cover::Holed) {
        constexpr uint32_t kHoleAlphas[] = {254, 0, 1, 128};
        uint32_t& hole = words[random() % count];
        hole = WithAlpha(hole, kHoleAlphas[random() % std::size(kHoleAlphas)]);
    }
    return ToPixels(words);
}

Trial OcclusionTrial(std::mt19937& random, OcclusionCoverage& coverage) {
    static constexpr int32_t kWidths[] = {64, 100, 161, 320};
    const int32_t width = kWidths[random() % std::size(kWidths)];
    // Tall canvases are several of the shipped bands of a batch that seeks coverage.
    const int32_t height = int32_t(1 + random() % (width == 320 && random() % 2 ? 160 : 40));
    const int layers = int(2 + random() % 8);
    Trial trial;
    MergeInputs& inputs = trial.inputs;
    inputs.textureSizes.push_back({-7, 3, width, height});
    inputs.layers.push_back(ToPixels(RandomPixels(random, size_t(width) * height, kUnderKinds, 8)));
    inputs.blendModes.push_back(BlendModes(random() % BlendModes_Count));
    bool covered = false;
    for (int i = 1; i < layers; ++i) {
        const int32_t left = int32_t(random() % uint32_t(width + 20)) - 20;
        const int32_t w = int32_t(1 + random() % uint32_t(width + 20 - std::max(left, 0)));
        const int32_t low = int32_t(random() % uint32_t(height + 4)) - 4;
        const int32_t h = int32_t(1 + random() % uint32_t(height + 8 - std::max(low, 0)));
        inputs.textureSizes.push_back({-7 + left, 3 + low, w, h});
        const size_t count = size_t(w) * h;
        if (random() % 2 == 0) {
            const Cover cover = Cover(random() % 4);
            inputs.layers.push_back(CoverPixels(random, count, cover));
            const BlendModes mode =
                cover == Cover::Framed       ? BlendModes(1 + random() % (BlendModes_Count - 1))
                : cover == Cover::OutOfRange ? BlendModes(random() % 2 ? BlendModes_Count : -1)
                                             : BlendModes_Normal;
            inputs.blendModes.push_back(mode);
            coverage.offsets.insert(((left % 32) + 32) % 32);
            coverage.tails.insert(w % 32);
            coverage.rows.insert(((low % 32) + 32) % 32);
            coverage.positions.emplace(layers, i);
            coverage.covers.insert(cover);
            covered = true;
        } else {
            inputs.layers.push_back(ToPixels(RandomPixels(random, count, kUnderKinds, 8)));
            const BlendModes mode = BlendModes(random() % BlendModes_Count);
            inputs.blendModes.push_back(mode);
            coverage.modes.emplace(int(mode), covered);
        }
    }
    inputs.AddressLayers();
    // The canvas is the layers' union: they may stand out of the first.
    int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
    for (const RectInt& r : inputs.textureSizes) {
        minX = std::min(minX, r.x), minY = std::min(minY, r.y);
        maxX = std::max(maxX, r.x + r.width), maxY = std::max(maxY, r.y + r.height);
    }
    trial.canvasPixels = int64_t{maxX - minX} * (maxY - minY);
    if (random() % 4 == 0) {
        trial.aliasedLayer = int(1 + random() % uint32_t(layers - 1));
        ++coverage.split;
    }
    return trial;
}

uint64_t Fingerprint(const void* block, size_t bytes) {
    return std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(block), bytes));
}

struct Outcome {
    MergeResult result;
    std::vector<NormalizedCall> calls;
    // The canvas block's bytes as the host could read them: at every check service call, and
    // when the merge fails.
    std::vector<uint64_t> canvasSeen;
};

Color32* Aligned(std::vector<Color32>& memory) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(memory.data());
    return reinterpret_cast<Color32*>((address + 63) & ~uintptr_t{63});
}

Outcome RunTrial(PixcompMergeTexturesFn merge, Trial& trial) {
    host::Host& host = host::Host::Instance();
    host.Reset();
    // The canvas handle: issued fresh for each run, with the access bits of the scenario.
    const AtomicSafetyHandle canvasHandle = host.NewHandle();
    const uint32_t good = *host.VersionWord(canvasHandle);
    uint32_t bad = good;
    if (trial.versions == Versions::CanvasRead) bad |= 1u;
    if (trial.versions == Versions::CanvasWrite) bad |= 2u;
    host.SetVersionWord(canvasHandle, bad);
    host.SetCreatedHandle(canvasHandle);
    // The host lends the blocks itself, so that it can read the canvas at any of its calls; an
    // aliased layer's pixels lie at the end of the canvas block.
    std::vector<std::vector<Color32>> lent;
    Color32* aliased = nullptr;
    if (trial.aliasedLayer >= 0) {
        const size_t layerPixels = trial.inputs.layers[trial.aliasedLayer].size();
        lent.emplace_back(size_t(trial.canvasPixels) + 16);
        aliased = Aligned(lent.back());
        trial.inputs.textures[trial.aliasedLayer] =
            reinterpret_cast<intptr_t>(aliased + (trial.canvasPixels - int64_t(layerPixels)));
    }
    const void* canvasBlock = nullptr;
    size_t canvasBytes = 0;
    host.SetAllocatorAnswer([&](int64_t size, int32_t alignment, int32_t) -> void* {
        EXPECT_LE(alignment, 64);
        Color32* block = nullptr;
        if (aliased != nullptr && size == trial.canvasPixels * int64_t{sizeof(Color32)}) {
            block = aliased;
        } else {
            lent.emplace_back(size_t(size) / sizeof(Color32) + 32);
            block = Aligned(lent.back());
        }
        canvasBlock = block;
        canvasBytes = size_t(size);
        return block;
    });
    Outcome outcome;
    auto look = [&] { outcome.canvasSeen.push_back(Fingerprint(canvasBlock, canvasBytes)); };
    std::vector<AtomicSafetyHandle> inputHandles;
    int checks = 0;
    host.SetCheckPolicy([&](Service, const AtomicSafetyHandle&) {
        look();
        if (++checks == trial.fixAfter) {
            host.SetVersionWord(canvasHandle, good);
            if (trial.versions == Versions::InputsUntilFixed) {
                for (const auto& handle : inputHandles) {
                    host.SetVersionWord(handle, *host.VersionWord(handle) & ~1u);
                }
            }
        }
        return true;
    });
    host.StartRecording();
    outcome.result =
        RunMerge(merge, trial.inputs, [&](NativeArray& t, NativeArray& s, NativeArray& m) {
            if (trial.versions != Versions::Inputs &&
                trial.versions != Versions::InputsUntilFixed) {
                return;
            }
            NativeArray* const views[] = {&t, &s, &m};
            for (int v = 0; v < 3; ++v) {
                if (trial.wrongView >= 0 && v != trial.wrongView) continue;
                host.SetVersionWord(views[v]->safety, *host.VersionWord(views[v]->safety) | 1u);
                inputHandles.push_back(views[v]->safety);
            }
        });
    if (outcome.result.failure) look();
    outcome.calls = Normalize(host.StopRecording());
    host.Reset();
    return outcome;
}

// Bytes, failure and host calls of two runs of one trial, and the canvas at every host call.
::testing::AssertionResult Agree(const Outcome& a, const Outcome& b) {
    if (a.result.failure.has_value() != b.result.failure.has_value()) {
        return ::testing::AssertionFailure() << "only one run failed";
    }
    if (a.result.failure && (a.result.failure->typeName != b.result.failure->typeName ||
                             a.result.failure->message != b.result.failure->message)) {
        return ::testing::AssertionFailure() << "reports differ: " << a.result.failure->what()
                                             << " | " << b.result.failure->what();
    }
    if (!(a.result.combinedRect == b.result.combinedRect)) {
        return ::testing::AssertionFailure() << "rectangles differ";
    }
    if (a.result.canvas != b.result.canvas) return ::testing::AssertionFailure() << "canvas";
    if (!(a.calls == b.calls)) {
        return ::testing::AssertionFailure() << FirstDivergence(a.calls, b.calls);
    }
    if (a.canvasSeen != b.canvasSeen) {
        return ::testing::AssertionFailure() << "the canvas the host can read differs";
    }
    return ::testing::AssertionSuccess();
}

// A fast object under test, by the name its failures report.
struct FastObject {
    PixcompMergeTexturesFn merge;
    const char* name;
};

class MergeDifferentialTest : public HostTest {
  protected:
    static PixcompMergeTexturesFn Merge(host::Library& library) {
        return library.Entry<PixcompMergeTexturesFn>(PIXCOMP_ID_TextureTasks_MergeTextures);
    }
    // The shipped bands: the shipped object, and the fast path with each lane family (the
    // sixteen-lane one where this processor runs it).
    static std::vector<FastObject> ShippedBandObjects() {
        std::vector<FastObject> objects = {{Merge(Library()), "shipped"},
                                           {Merge(Lanes8Library()), "eight lanes"}};
        if (SixteenLanesRunHere()) objects.push_back({Merge(Lanes16Library()), "sixteen lanes"});
        return objects;
    }
    static std::vector<FastObject> BandedObjects() {
        std::vector<FastObject> objects = ShippedBandObjects();
        objects.push_back({Merge(SmallBandsLibrary()), "small bands"});
        return objects;
    }
    PixcompMergeTexturesFn fast = Merge(Library());
    PixcompMergeTexturesFn smallBands = Merge(SmallBandsLibrary());
    PixcompMergeTexturesFn plain = Merge(PlainLibrary());
    std::vector<FastObject> shippedBandObjects = ShippedBandObjects();
    std::vector<FastObject> bandedObjects = BandedObjects();

    // Every fast object against the definition on one trial; the definition's outcome is left in
    // `definition` where one is given.
    ::testing::AssertionResult BandedObjectsAgree(Trial trial,
                                                  Outcome* definition = nullptr) const {
        Outcome plainOutcome = RunTrial(plain, trial);
        for (const FastObject& object : bandedObjects) {
            ::testing::AssertionResult agree = Agree(RunTrial(object.merge, trial), plainOutcome);
            if (!agree) return agree << " (" << object.name << ")";
        }
        if (definition != nullptr) *definition = std::move(plainOutcome);
        return ::testing::AssertionSuccess();
    }
};

// Every differential test below runs the sixteen-lane kernels where they run; this one says where
// they do not.
TEST_F(MergeDifferentialTest, TheSixteenLaneKernelsRunHere) {
    if (!SixteenLanesRunHere()) GTEST_SKIP() << kNoSixteenLanes;
    ASSERT_EQ(shippedBandObjects.size(), 3u);
}

TEST_F(MergeDifferentialTest, FastAndPlainAgreeOnBytesAndHostCalls) {
    ASSERT_NE(fast, plain);
    ASSERT_NE(smallBands, plain);
    std::mt19937 random(21);
    int withChecks = 0, failures = 0;
    for (int n = 0; n < 10000; ++n) {
        Outcome definition;
        ASSERT_TRUE(BandedObjectsAgree(RandomTrial(random), &definition)) << n;
        failures += definition.result.failure.has_value();
        withChecks += definition.calls.size() > 4;
    }
    // The scenarios must actually exercise the host's checks and the failure paths.
    EXPECT_GT(withChecks, 1000);
    EXPECT_GT(failures, 300);
}

// Layers drawn band by band agree with the definition wherever the bands cut them, in batches
// that a layer failing a proof ends at any position.
TEST_F(MergeDifferentialTest, BandsAgreeWhereverTheyCutTheLayersAndBatchesEnd) {
    std::mt19937 random(77);
    BandCoverage coverage;
    for (int n = 0; n < 6000; ++n) {
        ASSERT_TRUE(BandedObjectsAgree(BandTrial(random, coverage))) << n;
    }
    // Every row offset under a band's top, for each width, and every failure at every position.
    size_t offsets = 0;
    for (int32_t width : {7, 33, 64, 100, 300, 1100}) offsets += size_t(SmallBandRows(width));
    EXPECT_EQ(coverage.topOffsets.size(), offsets);
    EXPECT_EQ(coverage.bottomOffsets.size(), offsets);
    EXPECT_EQ(coverage.failures.size(), size_t(3 * (1 + 2 + 3 + 4 + 5 + 6 + 7)));
}

// The shipped bands: canvases of one band and a partial one, and of four and a partial one.
TEST_F(MergeDifferentialTest, ShippedBandsAgreeOnCanvasesLargerThanABand) {
    std::mt19937 random(5);
    for (auto [width, height] : {std::pair{700, 500}, std::pair{1100, 1000}}) {
        for (int n = 0; n < 3; ++n) {
            Trial trial = LargeTrial(random, width, height);
            const Outcome definition = RunTrial(plain, trial);
            for (const FastObject& object : shippedBandObjects) {
                ASSERT_TRUE(Agree(RunTrial(object.merge, trial), definition))
                    << width << "x" << height << " " << n << " (" << object.name << ")";
            }
        }
    }
}

// Transparent strips over canvas chunks that earlier layers left opaque or clear and later ones
// changed, which each strip must find in the canvas it reads: every layer in Normal or a framed
// mode, at every column offset and tail length, in shipped and small bands.
TEST_F(MergeDifferentialTest, TransparentStripsSeeEveryChangeToChunksLeftKept) {
    std::mt19937 random(3);
    ChunkCoverage coverage;
    for (int n = 0; n < 4000; ++n) {
        ASSERT_TRUE(BandedObjectsAgree(ChunkTrial(random, coverage))) << n;
    }
    EXPECT_EQ(coverage.offsets.size(), 32u);
    EXPECT_EQ(coverage.tails.size(), 32u);
}

// Layers under an opaque Normal layer, which the fast objects skip where it covers whole canvas
// strips, agree with the definition, which blends them all: in shipped and small bands and batches.
TEST_F(MergeDifferentialTest, LayersUnderAnOpaqueNormalLayerAgreeWhereTheyAreSkipped) {
    std::mt19937 random(8);
    OcclusionCoverage coverage;
    for (int n = 0; n < 3000; ++n) {
        ASSERT_TRUE(BandedObjectsAgree(OcclusionTrial(random, coverage))) << n;
    }
    EXPECT_EQ(coverage.offsets.size(), 32u);
    EXPECT_EQ(coverage.tails.size(), 32u);
    EXPECT_EQ(coverage.rows.size(), 32u);
    EXPECT_EQ(coverage.positions.size(), size_t(1 + 2 + 3 + 4 + 5 + 6 + 7 + 8));
    EXPECT_EQ(coverage.modes.size(), size_t(2 * BlendModes_Count));
    EXPECT_EQ(coverage.covers.size(), 4u);
    EXPECT_GT(coverage.split, 500);
}

}  // namespace
}  // namespace pixcomp::test

// The fast merge against the plain one, two objects built from the same sources with the fast
// path compiled in and out: byte for byte on the canvas and call for call on the host services,
// over thousands of random stacks, with version words that make some accesses ask the host.
#include <map>
#include <random>

#include "merge/MergeSupport.h"

namespace pixcomp::test {
namespace {

using host::Service;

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

enum class Versions { Match, CanvasRead, CanvasWrite, Inputs };

struct Trial {
    MergeInputs inputs;
    Versions versions;
    int fixAfter;  // check calls after which the canvas word is set right again
};

Trial RandomTrial(std::mt19937& random) {
    std::uniform_int_distribution<int> layerCount(0, 8), extra(0, 2), position(-40, 40),
        width(-3, 67), height(-2, 12), modeValue(-3, 21), alpha(0, 5), versions(0, 7),
        fixAfter(1, 40);
    Trial trial;
    MergeInputs& inputs = trial.inputs;
    const int layers = layerCount(random);
    const int rects = layers + extra(random) + (layers == 0 ? 1 : 0);
    for (int i = 0; i < rects; ++i) {
        inputs.textureSizes.push_back(
            {position(random), position(random), width(random), height(random)});
    }
    for (int i = 0; i < layers; ++i) {
        const RectInt rect = inputs.textureSizes[i];
        const size_t count =
            rect.width > 0 && rect.height > 0 ? size_t(rect.width) * rect.height : 0;
        std::vector<Color32> pixels(count);
        // Runs of one kind of pixel, as in pixel art, mixed with random ones.
        int kind = alpha(random);
        for (size_t p = 0; p < count; ++p) {
            if (random() % 16 == 0) kind = alpha(random);
            uint32_t word = random();
            if (kind == 0) word &= 0x00FFFFFF;
            if (kind == 1 || kind == 2) word |= 0xFF000000;
            if (kind == 3) word = 0;
            pixels[p] = FromWord(word);
        }
        inputs.layers.push_back(std::move(pixels));
        inputs.blendModes.push_back(modeValue(random));
    }
    inputs.AddressLayers();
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

struct Outcome {
    MergeResult result;
    std::vector<NormalizedCall> calls;
};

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
    int checks = 0;
    host.SetCheckPolicy([&](Service, const AtomicSafetyHandle&) {
        if (++checks == trial.fixAfter) host.SetVersionWord(canvasHandle, good);
        return true;
    });
    host.StartRecording();
    Outcome outcome;
    outcome.result =
        RunMerge(merge, trial.inputs, [&](NativeArray& t, NativeArray& s, NativeArray& m) {
            if (trial.versions != Versions::Inputs) return;
            for (NativeArray* view : {&t, &s, &m}) {
                host.SetVersionWord(view->safety, *host.VersionWord(view->safety) | 1u);
            }
        });
    outcome.calls = Normalize(host.StopRecording());
    host.Reset();
    return outcome;
}

class MergeDifferentialTest : public HostTest {};

TEST_F(MergeDifferentialTest, FastAndPlainAgreeOnBytesAndHostCalls) {
    auto fast = Library().Entry<PixcompMergeTexturesFn>(PIXCOMP_ID_TextureTasks_MergeTextures);
    auto plain =
        PlainLibrary().Entry<PixcompMergeTexturesFn>(PIXCOMP_ID_TextureTasks_MergeTextures);
    ASSERT_NE(fast, plain);
    std::mt19937 random(21);
    int withChecks = 0, failures = 0;
    for (int n = 0; n < 10000; ++n) {
        Trial trial = RandomTrial(random);
        const Outcome a = RunTrial(fast, trial);
        const Outcome b = RunTrial(plain, trial);
        ASSERT_EQ(a.result.failure.has_value(), b.result.failure.has_value()) << n;
        if (a.result.failure) {
            ++failures;
            ASSERT_EQ(a.result.failure->typeName, b.result.failure->typeName) << n;
            ASSERT_EQ(a.result.failure->message, b.result.failure->message) << n;
        }
        ASSERT_EQ(a.result.combinedRect, b.result.combinedRect) << n;
        ASSERT_EQ(a.result.canvas, b.result.canvas) << n;
        ASSERT_TRUE(a.calls == b.calls) << n << ": " << FirstDivergence(a.calls, b.calls);
        withChecks += a.calls.size() > 4;
    }
    // The scenarios must actually exercise the host's checks and the failure paths.
    EXPECT_GT(withChecks, 1000);
    EXPECT_GT(failures, 300);
}

}  // namespace
}  // namespace pixcomp::test

// MergeTextures with fuzzer-chosen layer lists, rectangles, modes, pixels and host answers. Layer
// pixels lie in guarded blocks of exactly width x height pixels; the canvas is a guarded loan.
// The same merge then runs in the object whose fast path is compiled out, called from the default
// floating-point state, which must end the same way: the same report, or the same canvas.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzHost.h"
#include "FuzzInputs.h"

namespace pixcomp::fuzz {
namespace {

constexpr int32_t kLargestLayer = 4096;  // pixels

// A layer rectangle keeps few enough pixels to be backed; one with no pixels is never read.
RectInt LayerRect(FuzzedDataProvider& input) {
    RectInt rect = FuzzedRect(input);
    if (rect.width > 0 && rect.height > 0 && int64_t{rect.width} * rect.height > kLargestLayer) {
        rect.height = rect.width > kLargestLayer ? 0 : kLargestLayer / rect.width;
    }
    return rect;
}

// What one merge gave: a report, or the canvas rectangle and pixels.
struct Merged {
    bool returned = false;
    std::string report;
    RectInt rect{};
    std::vector<Color32> pixels;
};

void CheckCanvas(const MergeOutput& output, const Scenario& scenario, size_t unreturnedBefore) {
    const NativeArray& canvas = output.mergedTexture;
    const RectInt& rect = output.combinedRect;
    // A canvas whose true size does not fit 32 bits is refused, so a successful one is exact.
    const int64_t length = int64_t{rect.width} * rect.height;
    Require(canvas.length == length, "the canvas length is not width x height of its rectangle");
    Require(canvas.minIndex == 0 && canvas.maxIndex == length - 1,
            "the canvas does not span its length");
    Require(canvas.allocator == PIXCOMP_ALLOCATOR_LABEL && canvas.reserved0 == 0 &&
                canvas.reserved1 == 0,
            "the canvas record is not as the library creates its arrays");
    // An empty canvas may have no memory at all, when the host lends none for zero bytes.
    const bool withoutMemory = canvas.buffer == nullptr && length == 0;
    Require(withoutMemory
                ? scenario.Unreturned() == unreturnedBefore
                : scenario.Unreturned() == unreturnedBefore + 1 && scenario.Lent(canvas.buffer),
            "a successful merge must leave exactly its canvas live");
}

// One merge under the rules: a successful one leaves its canvas alone live, which is disposed
// here; a failed one leaves its output untouched and at most the canvas behind.
Merged MergeOnce(PixcompMergeTexturesFn merge, NativeArray& textures, NativeArray& sizes,
                 NativeArray& modes, Scenario& scenario) {
    MergeOutput output;
    std::memset(&output, 0xA5, sizeof output);
    const MergeOutput untouched = output;
    const size_t unreturnedBefore = scenario.Unreturned();
    Merged merged;
    merged.returned = scenario.Run([&] { merge(&textures, &sizes, &modes, &output); });
    merged.report = scenario.LastReport();
    if (!merged.returned) {
        Require(std::memcmp(&output, &untouched, sizeof output) == 0,
                "a failed merge wrote its output");
        Require(scenario.Unreturned() <= unreturnedBefore + 1,
                "a failed merge left more than its canvas");
        return merged;
    }
    CheckCanvas(output, scenario, unreturnedBefore);
    merged.rect = output.combinedRect;
    const auto* first = static_cast<const Color32*>(output.mergedTexture.buffer);
    if (first != nullptr) merged.pixels.assign(first, first + output.mergedTexture.length);
    scenario.DisposeCanvas(output.mergedTexture);
    Require(scenario.Unreturned() == unreturnedBefore, "the canvas did not go back to the host");
    return merged;
}

bool SamePixels(const std::vector<Color32>& a, const std::vector<Color32>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

void FuzzMerge(FuzzedDataProvider& input) {
    const auto merge = Entry<PixcompMergeTexturesFn>(PIXCOMP_ID_TextureTasks_MergeTextures);

    Scenario scenario(input);
    FuzzedView<uint64_t> textures(input, 4);
    FuzzedView<RectInt> sizes(input, 6);
    FuzzedView<BlendModes> modes(input, 5);
    for (int32_t i = sizes.first; i <= sizes.last; ++i) {
        sizes[i] = i < textures.record.length ? LayerRect(input) : FuzzedRect(input);
    }
    for (int32_t i = modes.first; i <= modes.last; ++i) modes[i] = FuzzedMode(input);

    std::vector<std::unique_ptr<GuardedBlock>> layers;
    for (int32_t i = textures.first; i <= textures.last; ++i) {
        const bool drawn = i < textures.record.length && sizes.Backed(i);
        const RectInt rect = drawn ? sizes[i] : RectInt{};
        if (rect.width <= 0 || rect.height <= 0) {
            textures[i] = input.ConsumeIntegral<uint64_t>();  // never read
            continue;
        }
        const size_t pixels = static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height);
        auto& layer = layers.emplace_back(
            std::make_unique<GuardedBlock>(pixels * sizeof(Color32), input.ConsumeBool()));
        auto* data = reinterpret_cast<Color32*>(layer->Data());
        for (size_t p = 0; p < pixels; ++p) data[p] = FuzzedPixel(input);
        textures[i] = reinterpret_cast<uint64_t>(data);
    }

    const Merged fast = MergeOnce(merge, textures.record, sizes.record, modes.record, scenario);
    // The other objects from the default floating-point state: whatever state the fast one ran
    // in, the canvases must agree to the bit.
    const auto mergeIn = [&](Build build) {
        scenario.RestartChecks();
        scenario.CallFromDefaultState();
        const auto other =
            Entry<PixcompMergeTexturesFn>(PIXCOMP_ID_TextureTasks_MergeTextures, build);
        return MergeOnce(other, textures.record, sizes.record, modes.record, scenario);
    };
    const Merged plain = mergeIn(Build::Plain);
    const Merged banded = mergeIn(Build::SmallBands);
    for (const Merged* other : {&plain, &banded}) {
        Require(fast.returned == other->returned && fast.report == other->report,
                "the fast merge ended differently from the plain or small-band one");
        Require(std::memcmp(&fast.rect, &other->rect, sizeof fast.rect) == 0 &&
                    SamePixels(fast.pixels, other->pixels),
                "the fast merge gave a different canvas from the plain or small-band one");
    }
}

}  // namespace

void FuzzOne(FuzzedDataProvider& input) { FuzzMerge(input); }

}  // namespace pixcomp::fuzz

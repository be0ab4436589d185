// MergeTextures with fuzzer-chosen layer lists, rectangles, modes, pixels and host answers. Layer
// pixels lie in guarded blocks of exactly width x height pixels; the canvas is a guarded loan.
#include <cstring>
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

void CheckCanvas(const MergeOutput& output, const Scenario& scenario) {
    const NativeArray& canvas = output.mergedTexture;
    const RectInt& rect = output.combinedRect;
    const auto length = static_cast<int32_t>(static_cast<uint32_t>(rect.width) *
                                             static_cast<uint32_t>(rect.height));
    Require(canvas.length == length, "the canvas length is not width x height of its rectangle");
    Require(canvas.minIndex == 0 && canvas.maxIndex == length - 1,
            "the canvas does not span its length");
    Require(canvas.allocator == PIXCOMP_ALLOCATOR_LABEL && canvas.reserved0 == 0 &&
                canvas.reserved1 == 0,
            "the canvas record is not as the library creates its arrays");
    // An empty canvas may have no memory at all, when the host lends none for zero bytes.
    const bool withoutMemory = canvas.buffer == nullptr && length == 0;
    Require(withoutMemory ? scenario.Unreturned() == 0
                          : scenario.Unreturned() == 1 && scenario.Lent(canvas.buffer),
            "a successful merge must leave exactly its canvas live");
}

void FuzzMerge(FuzzedDataProvider& input) {
    const auto merge = Entry<PixcompMergeTexturesFn>(PIXCOMP_ID_TextureTasks_MergeTextures);
    if (merge == nullptr) return;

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

    MergeOutput output;
    std::memset(&output, 0xA5, sizeof output);
    MergeOutput untouched = output;
    const bool returned =
        scenario.Run([&] { merge(&textures.record, &sizes.record, &modes.record, &output); });
    if (returned) {
        CheckCanvas(output, scenario);
        scenario.DisposeCanvas(output.mergedTexture);
        Require(scenario.Unreturned() == 0, "the canvas did not go back to the host");
    } else {
        Require(std::memcmp(&output, &untouched, sizeof output) == 0,
                "a failed merge wrote its output");
        Require(scenario.Unreturned() <= 1, "a failed merge left more than its canvas");
    }
}

}  // namespace

void FuzzOne(FuzzedDataProvider& input) { FuzzMerge(input); }

}  // namespace pixcomp::fuzz

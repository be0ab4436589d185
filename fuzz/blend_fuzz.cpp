// The 19 blend modes on fuzzer-chosen pixels, also with one pixel passed as two arguments.
// Besides returning without a report, every mode must give the bytes it gives when called from
// the default floating-point state, and every mode but Normal the layer pixel unchanged over a
// clear canvas pixel and otherwise the alpha that Normal gives.
#include <array>
#include <cstring>

#include "FuzzHost.h"
#include "FuzzInputs.h"

namespace pixcomp::fuzz {
namespace {

// The entry ids of the modes, in BlendModes order.
#define PIXCOMP_MODE_ID(name, value) PIXCOMP_ID_PixelBlends_##name,
const std::array<const char*, BlendModes_Count> kModeIds = {PIXCOMP_BLEND_MODES(PIXCOMP_MODE_ID)};
#undef PIXCOMP_MODE_ID

bool Same(const Color32& a, const Color32& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void FuzzBlend(FuzzedDataProvider& input) {
    const auto normal = Entry<PixcompBlendFn>(PIXCOMP_ID_PixelBlends_Normal);
    const int mode = input.ConsumeIntegralInRange(0, BlendModes_Count - 1);
    const auto blend = Entry<PixcompBlendFn>(kModeIds[static_cast<size_t>(mode)]);

    Scenario scenario(input);
    std::array<Color32, 3> pixels = {FuzzedPixel(input), FuzzedPixel(input), FuzzedPixel(input)};
    const int aliasing = input.ConsumeIntegralInRange(0, 3);
    if (aliasing != 0) {
        // out is prev, out is in, or prev is in: each outcome is defined by the order of access.
        Color32* prev = &pixels[0];
        Color32* in = aliasing == 3 ? &pixels[0] : &pixels[1];
        Color32* out = aliasing == 1 ? &pixels[0] : aliasing == 2 ? &pixels[1] : &pixels[2];
        Require(scenario.Run([&] { blend(prev, in, out); }), "a blend with shared pixels failed");
        return;
    }
    Color32 prev = pixels[0], in = pixels[1], out = pixels[2];
    Require(scenario.Run([&] { blend(&prev, &in, &out); }), "a blend failed");
    Require(Same(prev, pixels[0]) && Same(in, pixels[1]), "a blend changed its inputs");
    Color32 fromDefaultState{};
    blend(&prev, &in, &fromDefaultState);
    Require(Same(out, fromDefaultState),
            "a blend gave other bytes than it gives from the default floating-point state");
    if (mode == BlendModes_Normal) return;
    const Color32 clear{0, 0, 0, 0};
    if (Same(prev, clear)) {
        Require(Same(out, in), "over a clear pixel a mode must give the layer pixel unchanged");
        return;
    }
    Color32 normalOut{};
    normal(&prev, &in, &normalOut);
    Require(out.a == normalOut.a, "a mode gave another alpha than Normal");
}

}  // namespace

void FuzzOne(FuzzedDataProvider& input) { FuzzBlend(input); }

}  // namespace pixcomp::fuzz

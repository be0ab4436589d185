#include "PixcompLibrary.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace pixcomp::tool {
namespace {

// This processor as the loader reads it. For the tool's own tests only,
// PIXCOMP_TOOL_PROCESSOR_LACKS=avx2 or =avx-state takes that support out of the reading, so the
// refusal shows on a processor that has it. It can take support away, never claim it.
host::ProcessorReading Processor() {
    host::ProcessorReading reading = host::ReadProcessor();
    const char* lacks = std::getenv("PIXCOMP_TOOL_PROCESSOR_LACKS");
    const std::string_view what = lacks != nullptr ? lacks : "";
    if (what == "avx2") reading.leaf7Ebx &= ~host::kLeaf7EbxAvx2;
    if (what == "avx-state") reading.xcr0 &= ~host::kXcr0YmmState;
    return reading;
}

host::Library Load(const std::string& path) {
    try {
        return host::Library(path, Processor());
    } catch (const std::runtime_error& error) {
        throw ToolError("", error.what());
    }
}

// A view over memory the tool keeps: label 1 says the host owns it, so nothing is ever freed.
template <class T>
NativeArray View(T* data, size_t length) {
    return host::Host::Instance().View(data, static_cast<int32_t>(length));
}

}  // namespace

std::string LibraryPath() {
    if (const char* chosen = std::getenv("PIXCOMP_LIBRARY"); chosen != nullptr && *chosen) {
        return chosen;
    }
    std::error_code error;
    const auto tool = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto installed = tool.parent_path() / PIXCOMP_INSTALLED_LIBRARY;
        if (std::filesystem::exists(installed, error)) return installed.lexically_normal();
    }
    return PIXCOMP_BUILD_LIBRARY;
}

PixcompLibrary::PixcompLibrary(const std::string& path)
    : path_(path),
      library_(Load(path)),
      flipTextureY_(Require<PixcompFlipTextureYFn>(PIXCOMP_ID_TextureTasks_FlipTextureY,
                                                   "TextureTasks.FlipTextureY")),
      addOpacity_(Require<PixcompAddOpacityFn>(PIXCOMP_ID_TextureTasks_AddOpacity,
                                               "TextureTasks.AddOpacity")),
      isEmptyImage_(Require<PixcompIsEmptyImageFn>(PIXCOMP_ID_ImportUtilities_IsEmptyImage,
                                                   "ImportUtilities.IsEmptyImage")),
      getCombinedRect_(Require<PixcompGetCombinedRectFn>(PIXCOMP_ID_TextureTasks_GetCombinedRect,
                                                         "TextureTasks.GetCombinedRect")),
      mergeTextures_(Require<PixcompMergeTexturesFn>(PIXCOMP_ID_TextureTasks_MergeTextures,
                                                     "TextureTasks.MergeTextures")) {
    // Bound only once every entry is there, so an object the tool cannot use is never called.
    const auto initialize = Require<PixcompInitializeFn>(PIXCOMP_INITIALIZE_NAME, "the set-up");
    initialize(host::Host::Instance().Resolver());
}

template <class Fn>
Fn PixcompLibrary::Require(const char* id, const char* routine) const {
    void* address = library_.Symbol(id);
    if (address == nullptr) {
        throw ToolError(path_, std::string("does not export ") + routine + " (" + id +
                                   "), which the tool needs");
    }
    return reinterpret_cast<Fn>(address);
}

void PixcompLibrary::FlipTextureY(Color32* pixels, int32_t width, int32_t height) const {
    int2 size{width, height};
    flipTextureY_(pixels, static_cast<int32_t>(int64_t{width} * height), &size);
}

void PixcompLibrary::AddOpacity(Image& image, float opacity) const {
    NativeArray texture = View(image.pixels.data(), image.pixels.size());
    addOpacity_(&texture, opacity);
}

bool PixcompLibrary::IsEmptyImage(const Image& image) const {
    // The routine only reads; the view record carries no constness.
    NativeArray view = View(const_cast<Color32*>(image.pixels.data()), image.pixels.size());
    return (isEmptyImage_(&view) & 0xFF) != 0;  // a bool comes back in the low byte
}

RectInt PixcompLibrary::GetCombinedRect(std::vector<RectInt> rects) const {
    NativeArray view = View(rects.data(), rects.size());
    RectInt combined{};
    getCombinedRect_(&view, &combined);
    return combined;
}

void PixcompLibrary::MergeTextures(const std::vector<const Color32*>& layers,
                                   std::vector<RectInt> rects, std::vector<BlendModes> modes,
                                   MergeOutput& output) const {
    std::vector<uint64_t> addresses(layers.size());
    std::ranges::transform(layers, addresses.begin(),
                           [](const Color32* layer) { return reinterpret_cast<uint64_t>(layer); });
    NativeArray textures = View(addresses.data(), addresses.size());
    NativeArray textureSizes = View(rects.data(), rects.size());
    NativeArray blendModes = View(modes.data(), modes.size());
    mergeTextures_(&textures, &textureSizes, &blendModes, &output);
}

}  // namespace pixcomp::tool

// libpixcomp as the tool uses it: loaded and bound through the reference host, exactly as an
// editor loads it, with one typed call per whole-image routine. Every entry the tool calls is
// resolved at load, so an object that lacks one is refused before any work starts.
#pragma once

#include <pixcomp/abi.h>
#include <pixcomp/host.h>

#include <string>
#include <utility>
#include <vector>

#include "Image.h"
#include "ToolError.h"

namespace pixcomp::tool {

// Which object to load: PIXCOMP_LIBRARY when set, else the one installed beside the tool, else
// the one this build made.
std::string LibraryPath();

class PixcompLibrary {
  public:
    // Loads the object at `path`, resolves every entry below and binds it; throws ToolError when
    // it cannot be loaded or lacks an entry, naming the first one missing.
    explicit PixcompLibrary(const std::string& path);

    const std::string& Path() const { return path_; }

    // Each routine throws host::Failure for a failure report.
    void FlipTextureY(Color32* pixels, int32_t width, int32_t height) const;
    void AddOpacity(Image& image, float opacity) const;
    bool IsEmptyImage(const Image& image) const;
    RectInt GetCombinedRect(std::vector<RectInt> rects) const;
    // The caller owns output.mergedTexture afterwards and disposes it through the host.
    void MergeTextures(const std::vector<const Color32*>& layers, std::vector<RectInt> rects,
                       std::vector<BlendModes> modes, MergeOutput& output) const;

  private:
    template <class Fn>
    Fn Require(const char* id, const char* routine) const;

    std::string path_;
    host::Library library_;
    PixcompFlipTextureYFn flipTextureY_;
    PixcompAddOpacityFn addOpacity_;
    PixcompIsEmptyImageFn isEmptyImage_;
    PixcompGetCombinedRectFn getCombinedRect_;
    PixcompMergeTexturesFn mergeTextures_;
};

// A failure report of the library as a ToolError about `subject`: the exception type name and
// the message, on one line.
ToolError ReportError(const std::string& subject, const host::Failure& failure);

// Runs `call`, turning a failure report of the library into a ToolError about `subject` with the
// report's exception type name and message on one line.
template <class Call>
decltype(auto) LibraryCall(const std::string& subject, Call&& call) {
    try {
        return std::forward<Call>(call)();
    } catch (const host::Failure& failure) {
        throw ReportError(subject, failure);
    }
}

}  // namespace pixcomp::tool

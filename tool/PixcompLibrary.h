// libpixcomp as the tool uses it: loaded and bound through the reference host, exactly as an
// editor loads it, with one typed call per whole-image routine. Every entry the tool calls is
// resolved at load, so an object that lacks one is refused before any work starts.
#pragma once

#include <pixcomp/abi.h>
#include <pixcomp/documents/Image.h>
#include <pixcomp/documents/Routines.h>
#include <pixcomp/host.h>

#include <string>
#include <vector>

#include "ToolError.h"

namespace pixcomp::tool {

// Which object to load: PIXCOMP_LIBRARY when set, else the one installed beside the tool, else
// the one this build made.
std::string LibraryPath();

using documents::Image;
using documents::LibraryCall;
using documents::ReportError;

class PixcompLibrary : public documents::Routines {
  public:
    // Loads the object at `path`, resolves every entry below and binds it; throws ToolError when
    // it cannot be loaded or lacks an entry, naming the first one missing.
    explicit PixcompLibrary(const std::string& path);

    const std::string& Path() const { return path_; }

    // Each routine throws host::Failure for a failure report.
    void FlipTextureY(Color32* pixels, int32_t width, int32_t height) const override;
    void AddOpacity(Image& image, float opacity) const override;
    bool IsEmptyImage(const Image& image) const;
    RectInt GetCombinedRect(std::vector<RectInt> rects) const override;
    // The caller owns output.mergedTexture afterwards and disposes it through the host.
    void MergeTextures(const std::vector<const Color32*>& layers, std::vector<RectInt> rects,
                       std::vector<BlendModes> modes, MergeOutput& output) const override;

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

}  // namespace pixcomp::tool

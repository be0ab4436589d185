// libpixcomp as the Python module binds it: loaded through the production host after the
// processor check, every entry the module calls resolved at load, one typed call per routine.
// Failure reports come out as host::Failure. The library takes no lock and the production host
// one only to issue or end the handle of an array the library creates, so threads run calls at
// once.
#pragma once

#include <pixcomp/abi.h>
#include <pixcomp/documents/Routines.h>
#include <pixcomp/host.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace pixcomp::python {

// One layer of a merge: its first pixel (rows from the top), where it lies and how it blends.
struct MergeLayer {
    const Color32* pixels = nullptr;
    RectInt rect{};
    BlendModes mode = BlendModes_Normal;
};

// A canvas the library made, rows from the top, with its rectangle. The array is the caller's;
// it gives it back with production::Dispose.
struct MergedCanvas {
    RectInt rect{};
    NativeArray array{};
};

class Library : public documents::Routines {
  public:
    // Loads the object at `path` and binds it. Throws std::runtime_error, before anything is
    // opened when the processor cannot run it (`lacks` names support to take out of the reading
    // of this processor, "avx2" or "avx-state", so that the refusal shows anywhere), or naming
    // the first entry it lacks.
    Library(const std::string& path, std::string_view lacks);

    const std::string& Path() const { return path_; }

    Color32 Blend(BlendModes mode, Color32 canvas, Color32 layer) const;
    // The merge, then its canvas turned top row first with FlipTextureY, as the tool writes it.
    // A failure frees whatever the merge had obtained.
    MergedCanvas Merge(const std::vector<MergeLayer>& layers) const;
    bool IsEmptyImage(const Color32* pixels, int32_t count) const;
    void AddOpacity(Color32* pixels, int32_t count, float opacity) const;
    RectInt FitRectInsideRect(RectInt base, RectInt rect) const;

    // documents::Routines, for the document flattener.
    void FlipTextureY(Color32* pixels, int32_t width, int32_t height) const override;
    void AddOpacity(documents::Image& image, float opacity) const override;
    RectInt GetCombinedRect(std::vector<RectInt> rects) const override;
    void MergeTextures(const std::vector<const Color32*>& layers, std::vector<RectInt> rects,
                       std::vector<BlendModes> modes, MergeOutput& output) const override;
    void DisposeCanvas(NativeArray& canvas) const override;
    // The production host keeps no count: a shortage is the library's own failure report.
    size_t FailedAllocations() const override { return 0; }

  private:
    std::string path_;
    host::Library library_;
    std::array<PixcompBlendFn, BlendModes_Count> blends_{};
    PixcompFlipTextureYFn flipTextureY_;
    PixcompAddOpacityFn addOpacity_;
    PixcompIsEmptyImageFn isEmptyImage_;
    PixcompGetCombinedRectFn getCombinedRect_;
    PixcompFitRectInsideRectFn fitRectInsideRect_;
    PixcompMergeTexturesFn mergeTextures_;
};

}  // namespace pixcomp::python

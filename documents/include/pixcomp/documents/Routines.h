// The library routines a merge runs, however the program loaded and bound libpixcomp (the tool
// through the reference host, the Python module through the production host): the merge and the
// document flattener call nothing else, and give the merged canvas back through DisposeCanvas.
#pragma once

#include <pixcomp/abi.h>
#include <pixcomp/host.h>

#include <string>
#include <utility>
#include <vector>

#include "Error.h"
#include "Image.h"

namespace pixcomp::documents {

class Routines {
  public:
    virtual ~Routines() = default;

    // Each routine throws host::Failure for a failure report.
    virtual void FlipTextureY(Color32* pixels, int32_t width, int32_t height) const = 0;
    virtual void AddOpacity(Image& image, float opacity) const = 0;
    virtual RectInt GetCombinedRect(std::vector<RectInt> rects) const = 0;
    // The caller owns output.mergedTexture afterwards and disposes it with DisposeCanvas.
    virtual void MergeTextures(const std::vector<const Color32*>& layers,
                               std::vector<RectInt> rects, std::vector<BlendModes> modes,
                               MergeOutput& output) const = 0;
    // The owner's disposal of a merged canvas through the host that served the merge; by
    // default the reference host.
    virtual void DisposeCanvas(NativeArray& canvas) const;
    // How many allocations the serving host has answered without a block so far, so that a
    // failure report that follows one can be told as the shortage it is; by default the
    // reference host's count. A host that keeps no count answers 0 throughout, and its
    // shortages stay the library's own report.
    virtual size_t FailedAllocations() const;
};

// A failure report of the library as an Error about `subject`: the exception type name and the
// message, on one line.
Error ReportError(const std::string& subject, const host::Failure& failure);

// Runs `call`, turning a failure report of the library into an Error about `subject` with the
// report's exception type name and message on one line.
template <class Call>
decltype(auto) LibraryCall(const std::string& subject, Call&& call) {
    try {
        return std::forward<Call>(call)();
    } catch (const host::Failure& failure) {
        throw ReportError(subject, failure);
    }
}

}  // namespace pixcomp::documents

// A layer stack merged through the library's MergeTextures, in the documents' coordinates: x grows
// to the right and y grows upward, as in the editor, and a layer placed at (x, y) has its
// bottom-left pixel there. A PNG's top row is then a layer's highest row, which is the order in
// which the merge reads layer rows, so layers go in as they were read; the canvas comes back with
// its lowest row first and is flipped (with FlipTextureY) to be written top row first.
#pragma once

#include <string>
#include <vector>

#include "Image.h"
#include "Routines.h"

namespace pixcomp::documents {

struct Layer {
    std::string name;  // for messages: the file it came from
    const Image* image = nullptr;
    int32_t x = 0;
    int32_t y = 0;
    BlendModes mode = BlendModes_Normal;
};

struct Canvas {
    RectInt rect{};
    Image image;  // top row first
};

// Merges `layers`, bottom first. `extraRects` only widen the canvas. Throws Error naming
// `subject` for a canvas beyond the library's pixel count or a failure report, or naming a layer
// whose placement leaves the 32-bit coordinate range.
Canvas MergeLayers(const Routines& library, const std::vector<Layer>& layers,
                   const std::vector<RectInt>& extraRects, const std::string& subject);

}  // namespace pixcomp::documents

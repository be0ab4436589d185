// A layered document flattened with the library exactly as the same layers given one by one
// would be merged, and its layer list as the merge takes it.
//
// A layer at x, y (its top-left pixel, y down, in the image's pixels) goes to the merge with its
// bottom-left pixel at x, height - y - its height, in the merge's coordinates, whose y runs up
// from the image's bottom row. Layers are first clipped to the image, and the canvas is the
// image's own rectangle, so the flattened image is exactly the document's size with uncovered
// pixels clear.
#pragma once

#include <string>

#include "Document.h"
#include "Merge.h"
#include "Routines.h"

namespace pixcomp::documents {

// The document merged bottom first: hidden layers and stacks left out, opacities applied with
// AddOpacity, each isolated stack merged on its own (MergeTextures) and placed as one layer with
// its mode and opacity, the root stack's opacity applied to the result. Failures name `subject`.
// A layer below full opacity that lies wholly inside the image and alone holds its pixels is
// faded in place, so that it does not cost its size twice: `document` is spent.
Canvas FlattenDocument(const Routines& library, Document& document, const std::string& subject);

// The lines a listing prints: the image's size, then every layer and stack, bottom first, each
// where the merge places it.
std::string ListDocument(const Document& document, const std::string& name);

}  // namespace pixcomp::documents

// `pixcomp merge` of an OpenRaster document: the document flattened with the library exactly as
// the same layers given as PNG files would be merged, and its layer list as the merge takes it.
//
// A layer at x, y (its top-left pixel, y down, in the image's pixels) goes to the library where
// `--at` would put the same PNG: its bottom-left pixel at x, height - y - its height, in the
// merge's coordinates, whose y runs up from the image's bottom row. Layers are first clipped to
// the image, and the canvas is the image's own rectangle, so the written image is exactly the
// document's size with uncovered pixels clear.
#pragma once

#include <optional>
#include <string>

#include "Arguments.h"
#include "Merge.h"
#include "OpenRaster.h"

namespace pixcomp::tool {

struct DocumentRequest {
    std::string document;
    std::string output;  // empty when listing
    bool list = false;
};

// The request when the merge's arguments name an OpenRaster document (FILE.ora, in any letter
// case) or ask for --list; nothing, with `arguments` left unread, when they name PNG layers
// alone. Throws UsageError for a document given with other layers or with layer options.
std::optional<DocumentRequest> ReadDocumentRequest(const Arguments& arguments);

int RunDocumentMerge(const DocumentRequest& request);

// The document merged bottom first: hidden layers and stacks left out, opacities applied with
// AddOpacity, each isolated stack merged on its own (MergeTextures) and placed as one layer with
// its op and opacity, the root stack's opacity applied to the result. Failures name `subject`.
Canvas FlattenDocument(const PixcompLibrary& library, const Document& document,
                       const std::string& subject);

// The lines `merge --list` prints: the image's size, then every layer and stack, bottom first.
std::string ListDocument(const Document& document, const std::string& name);

// The merge help's paragraph on documents.
std::string DocumentMergeHelp();

}  // namespace pixcomp::tool

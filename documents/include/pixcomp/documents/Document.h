// A layered document as every reader gives it and the flattener takes it: the image's size and
// a tree of stacks and layers, bottom first, each with its blend mode, opacity and visibility
// already checked, and each layer with its pixels decoded.
#pragma once

#include <pixcomp/abi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Image.h"

namespace pixcomp::documents {

struct DocumentNode {
    enum class Kind { Layer, Stack };
    Kind kind = Kind::Stack;
    std::string name;  // as written; may be empty
    int line = 0;      // of its element in stack.xml
    float opacity = 1;
    bool hidden = false;
    std::string op = "svg:src-over";  // the mode as the format names it (a composite-op)
    BlendModes mode = BlendModes_Normal;

    // Layers: where the top-left pixel of the PNG lies in the image (x to the right, y down,
    // either may be negative), the PNG and, once read, its pixels (shared by the layers that name
    // the same PNG; the flattener fades a layer's own pixels in place).
    int32_t x = 0;
    int32_t y = 0;
    std::string src;
    std::shared_ptr<Image> image;

    // Stacks: merged on their own first, then placed as one layer with their op and opacity
    // (isolation "isolate", an opacity below 1 or an op other than svg:src-over), or else passed
    // through, their layers joining the parent's in place. The children are bottom first.
    bool isolated = false;
    std::vector<DocumentNode> children;

    // "layer 'NAME'" or "stack 'NAME'", for messages and listings.
    std::string Title() const;
};

struct Document {
    int32_t width = 0;
    int32_t height = 0;
    DocumentNode root;  // the image's own stack
};

}  // namespace pixcomp::documents

// A layered document as every reader gives it and the planner takes it: the image's size and a
// tree of stacks (groups) and layers, bottom first, each with its rectangle, blend mode, opacity,
// visibility and isolation already read from its headers, and each layer with the place its
// pixels come from, read only when the merge asks for them. Nothing here holds pixels until then,
// so a listing reads headers alone and a hidden layer's damaged pixels never count.
#pragma once

#include <pixcomp/abi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Image.h"

namespace pixcomp::documents {

// Where a layer's pixels come from. Read gives the layer's whole rectangle, top row first, or
// throws Error naming the layer; a source named by several layers may hand them the same image.
// A caller that holds the only reference to what Read gave may change it (the flattener fades
// such a layer in place rather than paying for a copy).
class PixelSource {
  public:
    virtual ~PixelSource() = default;
    virtual std::shared_ptr<Image> Read() const = 0;
};

struct DocumentNode {
    enum class Kind { Layer, Stack };
    Kind kind = Kind::Stack;
    std::string name;                 // as written; may be empty
    std::string groupWord = "stack";  // what the format calls a stack: "stack" or "group"
    int line = 0;                     // of its element in stack.xml (OpenRaster)
    float opacity = 1;
    bool hidden = false;
    std::string op = "svg:src-over";  // the mode as the format names it (composite-op, blend key)
    BlendModes mode = BlendModes_Normal;
    // Why the library has no mode for `op` ("composite-op 'svg:xor' has no blend mode in the
    // library ..."), or empty when `mode` is the op's mode.
    std::string unknownMode;
    // Why the merge cannot render this node exactly (a feature of the format the library has no
    // rule for), or empty. The merge refuses a shown node with a refusal; a listing shows it.
    std::string refusal;
    // What the format says of the node beyond its mode and opacity, and what the merge does with
    // it ("layer mask (disabled): not applied"), for listings.
    std::vector<std::string> features;

    // Layers: the rectangle in the image (x to the right, y down, the top-left pixel; either may
    // be negative), where the pixels come from (`src` names it in listings), and a second
    // opacity applied after `opacity` (a Photoshop layer's fill opacity).
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::string src;
    std::shared_ptr<const PixelSource> pixels;
    float fill = 1;
    // Clipped to the nearest unclipped layer below it in its stack (its base): the base and the
    // clipped layers above it are merged on their own onto the base's rectangle, the result
    // keeps the base's alpha and goes onto the stack with the base's mode and opacity.
    bool clipped = false;

    // Stacks: merged on their own first, then placed as one layer with their mode and opacity,
    // or else passed through, their layers joining the parent's in place. Children bottom first.
    bool isolated = false;
    std::vector<DocumentNode> children;

    // "layer 'NAME'" or "stack 'NAME'" (or "group 'NAME'"), for messages and listings.
    std::string Title() const;
};

struct Document {
    std::string format;  // "OpenRaster" or "Photoshop", for listings
    int32_t width = 0;
    int32_t height = 0;
    DocumentNode root;  // the image's own stack
};

}  // namespace pixcomp::documents

// Layered documents in the OpenRaster form: a zip archive holding `mimetype`
// ("image/openraster"), `stack.xml`, which lists the layers top first inside nested stacks, and
// one PNG per layer. Read here into the documents' tree of stacks and layers (Document.h), with
// every attribute checked and every layer's PNG decoded; nothing here calls the library.
#pragma once

#include <pixcomp/abi.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Archive.h"
#include "Document.h"

namespace pixcomp::documents {

// Stacks may nest this deep (the root counts as one): deeper documents are refused.
inline constexpr int kMaxStackDepth = 64;
// The largest stack.xml read: far beyond a document of thousands of layers.
inline constexpr uint64_t kMaxStackXmlBytes = 16 << 20;
// The largest layer PNG entry read, which streams into the decoder: an uncompressed PNG at the
// reader's pixel limit fits.
inline constexpr uint64_t kMaxLayerPngBytes = uint64_t{4} << 30;

struct CompositeOp {
    std::string_view op;
    BlendModes mode;
};

// The composite-ops the library has a mode for.
inline constexpr std::array kCompositeOps = {
    CompositeOp{"svg:src-over", BlendModes_Normal},
    CompositeOp{"svg:multiply", BlendModes_Multiply},
    CompositeOp{"svg:screen", BlendModes_Screen},
    CompositeOp{"svg:overlay", BlendModes_Overlay},
    CompositeOp{"svg:darken", BlendModes_Darken},
    CompositeOp{"svg:lighten", BlendModes_Lighten},
    CompositeOp{"svg:color-dodge", BlendModes_ColorDodge},
    CompositeOp{"svg:color-burn", BlendModes_ColorBurn},
    CompositeOp{"svg:hard-light", BlendModes_HardLight},
    CompositeOp{"svg:soft-light", BlendModes_SoftLight},
    CompositeOp{"svg:difference", BlendModes_Difference},
    CompositeOp{"svg:exclusion", BlendModes_Exclusion},
    CompositeOp{"svg:hue", BlendModes_Hue},
    CompositeOp{"svg:saturation", BlendModes_Saturation},
    CompositeOp{"svg:color", BlendModes_ColorBlend},
    CompositeOp{"svg:luminosity", BlendModes_Luminosity},
    CompositeOp{"svg:plus", BlendModes_Addition},
};

// The library's mode for a composite-op, or nothing for one it has no mode for.
std::optional<BlendModes> CompositeOpMode(std::string_view op);
// "svg:src-over Normal, svg:multiply Multiply, ...": the mapping, for messages and help.
std::string CompositeOpList();

enum class HiddenLayers { Skip, Read };

// Reads the document in `archive`; throws Error naming the archive (and the entry, and the
// line of stack.xml) for anything it cannot take: the first in document order, as if the layers
// were read one after another. Hidden layers' PNGs are decoded only when `hidden` is Read; every
// layer's PNG must be in the archive either way. `jobs` threads decode the layers' PNGs, a few
// ahead of the layer being stored, while the archive is read.
Document ReadDocument(const Archive& archive, HiddenLayers hidden, int jobs = 1);

}  // namespace pixcomp::documents

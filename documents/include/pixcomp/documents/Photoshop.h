// Layered documents in the Photoshop form (.psd, and .psb for large ones): a header, then the
// layer records (bottom first) and every layer's channel data, groups marked by section divider
// records. Read here into the documents' tree (Document.h) from the records alone: each layer's
// pixels are decoded (raw, PackBits, deflate, deflate with prediction) when the merge asks for
// them, every row checked against the layer's rectangle. Nothing is allocated from a stated size
// before that size is checked against the bytes that remain; nothing here calls the library.
#pragma once

#include <pixcomp/abi.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Document.h"

namespace pixcomp::documents {

// Groups may nest this deep (the image counts as one), as OpenRaster's stacks.
inline constexpr int kMaxGroupDepth = 64;
// The largest width or height of the image and of a layer: the format's own limits.
inline constexpr int32_t kMaxPsdSide = 30'000;
inline constexpr int32_t kMaxPsbSide = 300'000;
// A record holds at most this many channels (the format's limit for a document).
inline constexpr int kMaxLayerChannels = 56;

struct BlendKey {
    std::string_view key;
    std::string_view name;           // what the format calls the mode
    std::optional<BlendModes> mode;  // the library's mode, if it has one
};

// Every blend key the format names, with the library's mode where it has one.
inline constexpr std::array kBlendKeys = {
    BlendKey{"norm", "normal", BlendModes_Normal},
    BlendKey{"mul ", "multiply", BlendModes_Multiply},
    BlendKey{"scrn", "screen", BlendModes_Screen},
    BlendKey{"over", "overlay", BlendModes_Overlay},
    BlendKey{"dark", "darken", BlendModes_Darken},
    BlendKey{"lite", "lighten", BlendModes_Lighten},
    BlendKey{"div ", "colour dodge", BlendModes_ColorDodge},
    BlendKey{"idiv", "colour burn", BlendModes_ColorBurn},
    BlendKey{"hLit", "hard light", BlendModes_HardLight},
    BlendKey{"sLit", "soft light", BlendModes_SoftLight},
    BlendKey{"diff", "difference", BlendModes_Difference},
    BlendKey{"smud", "exclusion", BlendModes_Exclusion},
    BlendKey{"hue ", "hue", BlendModes_Hue},
    BlendKey{"sat ", "saturation", BlendModes_Saturation},
    BlendKey{"colr", "colour", BlendModes_ColorBlend},
    BlendKey{"lum ", "luminosity", BlendModes_Luminosity},
    BlendKey{"lddg", "linear dodge (add)", BlendModes_Addition},
    BlendKey{"fsub", "subtract", BlendModes_Subtract},
    BlendKey{"fdiv", "divide", BlendModes_Divide},
    BlendKey{"diss", "dissolve", std::nullopt},
    BlendKey{"lbrn", "linear burn", std::nullopt},
    BlendKey{"dkCl", "darker colour", std::nullopt},
    BlendKey{"lgCl", "lighter colour", std::nullopt},
    BlendKey{"vLit", "vivid light", std::nullopt},
    BlendKey{"lLit", "linear light", std::nullopt},
    BlendKey{"pLit", "pin light", std::nullopt},
    BlendKey{"hMix", "hard mix", std::nullopt},
    BlendKey{"pass", "pass through", std::nullopt},  // groups only: read apart
};

// The entry for `key`, if the format names it.
const BlendKey* FindBlendKey(std::string_view key);

// Reads the document in the `size` bytes at `bytes`, which must outlive it; throws Error naming
// `name` for anything it cannot take.
Document ReadPhotoshop(const unsigned char* bytes, size_t size, const std::string& name);

}  // namespace pixcomp::documents

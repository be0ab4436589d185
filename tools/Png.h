// PNG in and out, the only place that knows libpng. Pixels are taken as stored: palettes, grey
// and low bit depths are expanded to 8-bit RGBA, no gamma or colour conversion is applied.
#pragma once

#include <string>

#include "Image.h"

namespace pixcomp::tool {

// Throws ToolError naming `path`: missing or unreadable, not a PNG, truncated, corrupt, a bit
// depth other than 8 after expansion (16-bit channels would lose precision), or more pixels than
// the library takes.
Image ReadPng(const std::string& path);

// Writes 8-bit RGBA through an AtomicFile; throws ToolError naming `path`.
void WritePng(const std::string& path, const Image& image);

}  // namespace pixcomp::tool

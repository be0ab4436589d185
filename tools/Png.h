// PNG in and out, the only place that knows libpng. Pixels are taken as stored: palettes, grey
// and low bit depths are expanded to 8-bit RGBA, no gamma or colour conversion is applied.
#pragma once

#include <string>

#include "Image.h"
#include "Output.h"

namespace pixcomp::tool {

// Throws ToolError naming `path`: missing, a directory or unreadable, not a PNG, truncated,
// corrupt, a bit depth other than 8 after expansion (16-bit channels would lose precision), or
// more pixels than the library takes. Memory follows the rows that really decode: a header that
// claims more pixels than the file holds costs no more than the rows that are there.
Image ReadPng(const std::string& path);

// Writes 8-bit RGBA to `output` and commits it; throws ToolError naming the output.
void WritePng(Output& output, const Image& image);

}  // namespace pixcomp::tool

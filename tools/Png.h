// PNG in and out, the only place that knows libpng. Pixels are taken as stored: palettes, grey
// and low bit depths are expanded to 8-bit RGBA, no gamma or colour conversion is applied.
#pragma once

#include <string>

#include "Image.h"
#include "Output.h"

namespace pixcomp::tool {

// An input path of "-" is standard input, named so in messages.
inline constexpr const char* kStandardInputPath = "-";
inline constexpr const char* kStandardInputName = "standard input";

// The name messages give the input `path`: the path, or "standard input" for "-".
std::string InputName(const std::string& path);

// Decodes the PNG of `size` bytes at `bytes`. Throws ToolError naming `name`: not a PNG,
// truncated, corrupt (a palette index beyond the palette's entries among them, naming its row), a
// bit depth other than 8 after expansion (16-bit channels would lose precision), or more pixels
// than the library takes. Memory follows the rows that really decode: a header that claims more
// pixels than the bytes hold costs no more than the rows that are there.
Image DecodePng(const unsigned char* bytes, size_t size, const std::string& name);

// Reads `descriptor` (a file, a pipe) to its end and decodes it; a read failure, or a directory,
// also throws ToolError naming `name`.
Image ReadPng(int descriptor, const std::string& name);

// Reads the file at `path`, or standard input for "-"; a file that is missing or cannot be
// opened also throws ToolError naming `path`.
Image ReadPng(const std::string& path);

// Writes 8-bit RGBA to `output` and commits it; throws ToolError naming the output.
void WritePng(Output& output, const Image& image);

}  // namespace pixcomp::tool

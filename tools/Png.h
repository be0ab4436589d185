// PNG in and out, the only place that knows libpng. Pixels are taken as stored: palettes, grey
// and low bit depths are expanded to 8-bit RGBA, no gamma or colour conversion is applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "Image.h"
#include "Output.h"

namespace pixcomp::tool {

// Throws ToolError naming `path`: missing, a directory or unreadable, not a PNG, truncated,
// corrupt, a bit depth other than 8 after expansion (16-bit channels would lose precision), or
// more pixels than the library takes. Memory follows the rows that really decode: a header that
// claims more pixels than the file holds costs no more than the rows that are there.
Image ReadPng(const std::string& path);

// A PNG's bytes as the decoder pulls them: `size` in all, as its container states it, and `read`,
// which fills up to `count` bytes and returns how many it gave (fewer only at the end). Only the
// rows that really decode take memory, so a stream that claims much and holds little costs little.
struct PngStream {
    uint64_t size = 0;
    std::function<size_t(void* out, size_t count)> read;
};

// The `size` bytes at `bytes`, which must outlive the stream, read from the first.
PngStream StreamOf(const unsigned char* bytes, size_t size);

// ReadPng's decoding, of bytes that come from `stream`; failures name `name`.
Image DecodePng(const PngStream& stream, const std::string& name);

// Writes 8-bit RGBA to `output` and commits it; throws ToolError naming the output.
void WritePng(Output& output, const Image& image);

}  // namespace pixcomp::tool

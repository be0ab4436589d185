// PNG in and out, the only place that knows libpng. Pixels are taken as stored: palettes, grey
// and low bit depths are expanded to 8-bit RGBA, 16-bit channels reduced to 8 bits with libpng's
// scaling (v x 255 / 65535, rounded), and no gamma or colour conversion is applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Image.h"
#include "Workers.h"

namespace pixcomp::documents {

// Reads `descriptor` (a file, a pipe) to its end and decodes it; a read failure, or a directory,
// also throws Error naming `name`.
Image ReadPng(int descriptor, const std::string& name);

// Reads the file at `path`; a file that is missing or cannot be opened also throws Error naming
// `path`.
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

// Decodes the PNG whose bytes come from `stream`. Throws Error naming `name`: not a PNG,
// truncated, corrupt (a palette index beyond the palette's entries among them, naming its row), or
// more pixels than the library takes; what the stream itself throws passes through. Memory follows
// the rows that really decode: a header that claims more pixels than the bytes hold costs no more
// than the rows that are there.
Image DecodePng(const PngStream& stream, const std::string& name);

// A PNG's size as its header states it: read from the signature and IHDR alone, with the same
// refusals as DecodePng for what they show (not a PNG, truncated, past the pixel limit).
struct PngSize {
    int32_t width = 0;
    int32_t height = 0;
};
PngSize ReadPngSize(const PngStream& stream, const std::string& name);
// DecodePng keeps the buffers of the file it read for the thread's next one, so that a run of
// layers touches the same memory; this lets the calling thread's go once its run is over (a
// thread's own go when it ends).
void ReleaseDecodeBuffers();

// DecodePng through libpng alone, for every file: what DecodePng gives and says for every PNG.
// DecodePng takes its own faster path for the common case (8-bit RGB and RGBA, not interlaced)
// and is proved equal to this one.
Image DecodePngWithLibpng(const PngStream& stream, const std::string& name);

// How the writer compresses: a zlib level, 0 (stored) to 9 (smallest), with libpng's choices
// (every row under the filter that leaves it smallest, matches of any kind), unless `runsOnly`
// (deflate matching runs alone: several times faster, and as small on filtered painted rows,
// whose differences are mostly runs) or not `everyFilter` (Paeth for every row, tried alone).
struct PngCompression {
    int level = 6;
    bool runsOnly = false;
    bool everyFilter = true;
};

// The named settings of the tool's --compression; a digit N is PngCompression{N}.
inline constexpr PngCompression kFastCompression{1, true, false};
inline constexpr PngCompression kDefaultCompression{6, true, true};
inline constexpr PngCompression kSmallCompression{9, false, true};

// "fast", "default", "small" or a digit 0 to 9; nothing for any other text.
std::optional<PngCompression> ParseCompression(std::string_view text);

struct PngWriting {
    PngCompression compression = kDefaultCompression;
    // Threads that filter and deflate the image's bands at once (by default every core the
    // process may use); the file is the same for any.
    int jobs = AvailableCores();
};

// Writes 8-bit RGBA to `stream`, which the caller then flushes or commits; throws Error naming
// `name`. `halfway` runs once about half the image data is written (the tool holds its tests'
// stop there). Any decoder reads the file: one zlib stream, made of bands deflated apart.
void WritePng(std::FILE* stream, const std::string& name, const Image& image,
              const std::function<void()>& halfway = {}, const PngWriting& writing = {});

// The same image through libpng at its default settings: the writer before this one, kept as
// the measure of the writer's sizes and times.
void WritePngWithLibpng(std::FILE* stream, const std::string& name, const Image& image,
                        const std::function<void()>& halfway = {});

}  // namespace pixcomp::documents

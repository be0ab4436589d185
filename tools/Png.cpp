/*
 * Reads a PNG file into 8-bit RGBA pixels and writes such pixels back as a PNG. For reading, the
 * whole file is loaded first, and libpng pulls bytes from that memory through a Decoder, which
 * also carries the error text out. Decode runs the reading steps that can jump, while ReadPng owns
 * the buffers, frees the libpng structs and only then turns the outcome into a ToolError. Writing
 * goes through an AtomicFile, committed once libpng has succeeded.
 */
#include "Png.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "AtomicFile.h"
#include "ToolError.h"

namespace pixcomp::tool {
namespace {

constexpr size_t kSignatureLength = 8;

std::vector<png_byte> ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw ToolError(path, std::string("cannot open: ") + std::strerror(errno));
    std::vector<png_byte> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
    if (file.bad()) throw ToolError(path, std::string("cannot read: ") + std::strerror(errno));
    return bytes;
}

// libpng reports through callbacks and leaves by longjmp; the decoder keeps everything it needs
// in this plain record so that no C++ object is skipped by the jump.
struct Decoder {
    const std::vector<png_byte>* bytes = nullptr;
    size_t offset = 0;
    bool truncated = false;
    char reason[200] = {};
};

void OnError(png_structp png, png_const_charp message) {
    auto* decoder = static_cast<Decoder*>(png_get_error_ptr(png));
    std::snprintf(decoder->reason, sizeof decoder->reason, "%s", message);
    // libpng requires that an error handler does not return; during decoding this lands at the
    // setjmp in Decode.
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* decoder = static_cast<Decoder*>(png_get_io_ptr(png));
    // Compared with what is left, so no sum can overflow: with 100 bytes, offset 90 and count 20,
    // 20 > 10 marks the file truncated. png_error does not return, so the copy is not reached.
    if (count > decoder->bytes->size() - decoder->offset) {
        decoder->truncated = true;
        png_error(png, "truncated");
    }
    std::memcpy(out, decoder->bytes->data() + decoder->offset, count);
    decoder->offset += count;
}

// What the header says once the expansions to 8-bit RGBA are set up.
struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int channels = 0;

    // Multiplied in 64 bits, as 65536 x 65536 would wrap to 0 in 32.
    int64_t Pixels() const { return int64_t{width} * int64_t{height}; }
    bool IsRgba8() const { return bitDepth == 8 && channels == 4; }
};

void ExpandToRgba(png_structp png, png_infop info) {
    png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to an alpha channel
    png_set_gray_to_rgb(png);
    const int colorType = png_get_color_type(png, info);
    // Opaque alpha is added only when neither the colour type nor a tRNS chunk supplies one, so
    // the result has four channels either way.
    if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    // Must follow the settings above, since it makes the depth and channels read by Decode those
    // after expansion.
    png_read_update_info(png, info);
}

// Returns false with decoder.reason set when libpng fails. Only plain data lives in this frame.
bool Decode(png_structp png, png_infop info, Decoder& decoder, Header& header, Image& image,
            std::vector<png_bytep>& rows) {
    // A libpng error below returns here a second time, with 1.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &decoder, ReadFromMemory);
    png_read_info(png, info);
    ExpandToRgba(png, info);
    header.width = png_get_image_width(png, info);
    header.height = png_get_image_height(png, info);
    header.bitDepth = png_get_bit_depth(png, info);
    header.channels = png_get_channels(png, info);
    // True here means only that the header was read; ReadPng repeats both tests and reports them.
    // Leaving now avoids allocating pixels for a refused size.
    if (!header.IsRgba8() || header.Pixels() > kMaxPixels) return true;
    image.width = static_cast<int32_t>(header.width);
    image.height = static_cast<int32_t>(header.height);
    image.pixels.resize(static_cast<size_t>(header.width) * header.height);
    rows.resize(header.height);
    for (png_uint_32 row = 0; row < header.height; ++row) {
        // Rows point straight into image.pixels, so it must not be resized until reading ends.
        rows[row] = reinterpret_cast<png_bytep>(&image.pixels[size_t{row} * header.width]);
    }
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so a file cut after its pixels still fails.
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

Image ReadPng(const std::string& path) {
    const std::vector<png_byte> bytes = ReadBytes(path);
    // Length goes first because png_sig_cmp reads eight bytes.
    if (bytes.size() < kSignatureLength || png_sig_cmp(bytes.data(), 0, kSignatureLength) != 0) {
        throw ToolError(path, bytes.empty() ? "not a PNG file (empty)" : "not a PNG file");
    }
    Decoder decoder;
    decoder.bytes = &bytes;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoder, OnError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw ToolError(path, "out of memory");
    }
    Header header;
    Image image;
    std::vector<png_bytep> rows;
    const bool decoded = Decode(png, info, decoder, header, image, rows);
    png_destroy_read_struct(&png, &info, nullptr);

    // Tested before decoded, which is false for a truncated file too.
    if (decoder.truncated) throw ToolError(path, "truncated PNG (the file ends too early)");
    if (!decoded) throw ToolError(path, std::string("corrupt PNG: ") + decoder.reason);
    if (!header.IsRgba8()) {
        throw ToolError(path, "unsupported bit depth " + std::to_string(header.bitDepth) +
                                  " (pixcomp works on 8-bit channels)");
    }
    if (header.Pixels() > kMaxPixels) {
        throw ToolError(path, "too large: " + std::to_string(header.width) + " x " +
                                  std::to_string(header.height) +
                                  " pixels exceed the library's 32-bit pixel count");
    }
    return image;
}

void WritePng(const std::string& path, const Image& image) {
    AtomicFile file(path);
    png_image description{};
    description.version = PNG_IMAGE_VERSION;
    description.width = static_cast<png_uint_32>(image.width);
    description.height = static_cast<png_uint_32>(image.height);
    description.format = PNG_FORMAT_RGBA;
    const int written =
        png_image_write_to_stdio(&description, file.Stream(), 0, image.pixels.data(), 0, nullptr);
    if (written == 0) {
        const std::string reason = description.message;
        png_image_free(&description);
        // Leaving without Commit removes the temporary.
        throw ToolError(path, "cannot write: " + reason);
    }
    file.Commit();
}

}  // namespace pixcomp::tool

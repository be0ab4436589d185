#include <fcntl.h>
#include <pixcomp/documents/Error.h>
#include <pixcomp/documents/Messages.h>
#include <pixcomp/documents/Png.h>
#include <pixcomp/documents/Progress.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

namespace pixcomp::documents {
namespace {

constexpr size_t kSignatureLength = 8;
// Deflate turns one input byte into at most 1032 output bytes (a 258-byte match in two bits).
constexpr int64_t kMaxInflation = 1032;
// What an ancillary chunk (text, ICC profile) may claim: nothing the reader uses is that large.
constexpr png_alloc_size_t kMaxChunkBytes = 8'000'000;

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

class Descriptor {
  public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() { close(descriptor_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return descriptor_; }

  private:
    int descriptor_;
};

// The whole of `descriptor` up to its end: a file, a pipe or a terminal alike.
std::vector<png_byte> ReadAll(int descriptor, const std::string& name) {
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        throw Error(name, "is a directory, not a PNG file");
    }
    std::vector<png_byte> bytes;
    png_byte chunk[1 << 16];
    for (;;) {
        const ssize_t count = read(descriptor, chunk, sizeof chunk);
        if (count == 0) return bytes;
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw Error(name, ErrnoText("cannot read"));
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
}

// libpng reports through callbacks and leaves by longjmp; the coder keeps everything it needs
// in this plain record so that no C++ object is skipped by the jump.
struct Coder {
    const PngStream* source = nullptr;  // reading
    std::exception_ptr sourceFailure;   // what the stream threw, kept while libpng unwinds
    bool truncated = false;
    std::FILE* stream = nullptr;  // writing
    char reason[200] = {};
    png_uint_32 height = 0;
    png_uint_32 rowsRead = 0;  // whole rows of the pass being read
    // A palette image's colours, the alphas of its tRNS chunk folded in; 0 entries for an image
    // without a palette.
    int paletteEntries = 0;
    Color32 palette[PNG_MAX_PALETTE_LENGTH] = {};
};

// libpng's word for image data that stops before the last row.
constexpr const char* kShortImageData = "Not enough image data";

void OnError(png_structp png, png_const_charp message) {
    auto* coder = static_cast<Coder*>(png_get_error_ptr(png));
    if (coder->reason[0] == '\0') std::snprintf(coder->reason, sizeof coder->reason, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// No exception may pass through libpng's frames: the stream's failure is kept and thrown again
// once libpng has let go.
void ReadFromSource(png_structp png, png_bytep out, png_size_t count) {
    auto* coder = static_cast<Coder*>(png_get_io_ptr(png));
    bool whole = false;
    try {
        whole = coder->source->read(out, count) == count;
    } catch (...) {
        coder->sourceFailure = std::current_exception();
    }
    if (coder->sourceFailure) png_error(png, "the stream failed");
    if (!whole) {
        coder->truncated = true;
        png_error(png, "truncated");
    }
}

void WriteToStream(png_structp png, png_bytep data, png_size_t count) {
    auto* coder = static_cast<Coder*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, count, coder->stream) != count) {
        std::snprintf(coder->reason, sizeof coder->reason, "%s", std::strerror(errno));
        png_error(png, coder->reason);
    }
}

void FlushStream(png_structp png) { std::fflush(static_cast<Coder*>(png_get_io_ptr(png))->stream); }

// What the header says, before any expansion.
struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int channels = 0;

    int64_t Pixels() const { return int64_t{width} * int64_t{height}; }
    // The image data as it is inflated, one filter byte per row, before any interlacing.
    int64_t InflatedBytes() const {
        const int64_t rowBits = int64_t{width} * channels * bitDepth;
        return int64_t{height} * ((rowBits + 7) / 8 + 1);
    }
};

// Why the reader does not decode an image with this header, or "" when it does. Checked before
// libpng sizes its row buffers, so that a refused header costs nothing.
std::string RefusalOf(const Header& header, uint64_t fileBytes) {
    const std::string size = std::to_string(header.width) + " x " + std::to_string(header.height);
    if (header.Pixels() > kMaxPixels)
        return "too large: " + PixelLimitReason(header.Pixels(), size);
    if (header.InflatedBytes() > kMaxInflation * static_cast<int64_t>(fileBytes)) {
        return "truncated PNG: its " + std::to_string(fileBytes) + " bytes cannot hold the " +
               size + " pixels its header claims";
    }
    return "";
}

// A palette image is read as its indices, one a byte, and expanded here (ExpandIndices): libpng
// would turn an index beyond the palette into black without a word.
void ReadPalette(png_structp png, png_infop info, Coder& coder) {
    png_colorp colors = nullptr;
    int entries = 0;
    png_get_PLTE(png, info, &colors, &entries);
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_get_tRNS(png, info, &alphas, &alphaCount, nullptr);
    }
    coder.paletteEntries = entries;
    for (int i = 0; i < entries; ++i) {
        const auto alpha = i < alphaCount ? alphas[i] : png_byte{0xFF};
        coder.palette[i] = {colors[i].red, colors[i].green, colors[i].blue, alpha};
    }
    png_set_packing(png);
}

void ExpandToRgba(png_structp png, png_infop info, Coder& coder) {
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE) {
        ReadPalette(png, info, coder);
        return;
    }
    png_set_expand(png);  // grey below 8 bits to 8, tRNS to an alpha channel
    png_set_gray_to_rgb(png);
    // 16-bit channels (deep documents' layers) become the nearest 8-bit value, v x 255 / 65535
    // rounded, rather than their high byte, which would round down.
    png_set_scale_16(png);
    const int colorType = png_get_color_type(png, info);
    if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    }
}

// Room for `rows` rows, grown as rows arrive: at most twice what has decoded so far, never more
// than the whole image.
void GrowTo(Image& image, png_uint_32 rows) {
    const size_t needed = size_t{rows} * static_cast<size_t>(image.width);
    const size_t whole = static_cast<size_t>(image.height) * static_cast<size_t>(image.width);
    if (needed > image.pixels.capacity()) {
        image.pixels.reserve(std::min(whole, std::max(needed, 2 * image.pixels.capacity())));
    }
    image.pixels.resize(needed);
}

png_bytep RowOf(Image& image, png_uint_32 row) {
    return reinterpret_cast<png_bytep>(&image.pixels[size_t{row} * size_t(image.width)]);
}

png_const_bytep RowOf(const Image& image, png_uint_32 row) {
    return reinterpret_cast<png_const_bytep>(&image.pixels[size_t{row} * size_t(image.width)]);
}

Header HeaderOf(png_structp png, png_infop info) {
    Header header;
    header.width = png_get_image_width(png, info);
    header.height = png_get_image_height(png, info);
    header.bitDepth = png_get_bit_depth(png, info);
    header.channels = png_get_channels(png, info);
    return header;
}

// The indices at the start of a whole row turned into their colours, in place from the right
// end so that every index is read before its pixel covers it. An index beyond the palette makes
// the file corrupt, named by its row.
void ExpandIndices(png_structp png, Coder& coder, Image& image, png_uint_32 row) {
    const png_bytep indices = RowOf(image, row);
    const auto width = static_cast<size_t>(image.width);
    for (size_t column = 0; column < width; ++column) {
        if (indices[column] < coder.paletteEntries) continue;
        std::snprintf(coder.reason, sizeof coder.reason,
                      "row %u of %u (counting from 1 at the top) uses palette index %d, "
                      "beyond the palette's %d entries",
                      row + 1, coder.height, indices[column], coder.paletteEntries);
        png_error(png, coder.reason);
    }
    Color32* pixels = &image.pixels[size_t{row} * width];
    for (size_t column = width; column-- > 0;) pixels[column] = coder.palette[indices[column]];
}

// Every pass over every row, the image growing with the rows of the first pass. libpng may leave
// this frame by longjmp: it holds plain data alone.
void ReadRows(png_structp png, Coder& coder, int passes, Image& image, Progress& progress) {
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 row = 0; row < coder.height; ++row) {
            if (pass == 0) GrowTo(image, row + 1);
            coder.rowsRead = row;
            png_read_row(png, RowOf(image, row), nullptr);
            // The last pass leaves the row whole.
            if (coder.paletteEntries > 0 && pass == passes - 1) {
                ExpandIndices(png, coder, image, row);
            }
            progress.Advance();
        }
    }
}

// Returns false with coder.reason set when libpng fails, or with `refusal` set when the header
// is refused. Only plain data and objects that outlive the jump live in this frame.
bool Decode(png_structp png, png_infop info, Coder& coder, const std::string& path,
            std::string& refusal, Image& image, Progress& progress) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &coder, ReadFromSource);
    png_set_sig_bytes(png, kSignatureLength);
    // The reader's own limits decide, with its own words: libpng's defaults would refuse a wide
    // image that the library takes.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_read_info(png, info);
    const Header header = HeaderOf(png, info);
    refusal = RefusalOf(header, coder.source->size);
    if (!refusal.empty()) return true;
    ExpandToRgba(png, info, coder);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image.width = static_cast<int32_t>(header.width);
    image.height = static_cast<int32_t>(header.height);
    coder.height = header.height;
    progress.Start("reading " + path, header.Pixels(), int64_t{passes} * header.height);
    ReadRows(png, coder, passes, image, progress);
    png_read_end(png, nullptr);
    return true;
}

// Decode, with an image too large for this machine's memory said in the reader's words.
bool DecodeWithin(png_structp png, png_infop info, Coder& coder, const std::string& path,
                  std::string& refusal, Image& image, Progress& progress) {
    try {
        return Decode(png, info, coder, path, refusal, image, progress);
    } catch (const std::bad_alloc&) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw Error(path, "out of memory for " + std::to_string(image.width) + " x " +
                              std::to_string(image.height) + " pixels");
    }
}

}  // namespace

PngStream StreamOf(const unsigned char* bytes, size_t size) {
    return {size, [bytes, size, offset = size_t{0}](void* out, size_t count) mutable {
                count = std::min(count, size - offset);
                if (count > 0) std::memcpy(out, bytes + offset, count);
                offset += count;
                return count;
            }};
}

Image ReadPng(const std::string& path) {
    const int opened = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened < 0) throw Error(path, ErrnoText("cannot open"));
    const Descriptor file(opened);
    return ReadPng(file.Get(), path);
}

Image ReadPng(int descriptor, const std::string& name) {
    const std::vector<png_byte> bytes = ReadAll(descriptor, name);
    return DecodePng(StreamOf(bytes.data(), bytes.size()), name);
}

Image DecodePngWithLibpng(const PngStream& stream, const std::string& name) {
    png_byte signature[kSignatureLength];
    const size_t signatureBytes = stream.read(signature, kSignatureLength);
    if (signatureBytes < kSignatureLength || png_sig_cmp(signature, 0, kSignatureLength) != 0) {
        throw Error(name, signatureBytes == 0 ? "not a PNG file (empty)" : "not a PNG file");
    }
    Coder coder;
    coder.source = &stream;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &coder, OnError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw Error(name, "out of memory");
    }
    std::string refusal;
    Image image;
    Progress progress;  // outside the frame that libpng may leave by longjmp
    const bool decoded = DecodeWithin(png, info, coder, name, refusal, image, progress);
    png_destroy_read_struct(&png, &info, nullptr);

    if (coder.sourceFailure) std::rethrow_exception(coder.sourceFailure);
    if (coder.truncated) throw Error(name, "truncated PNG (the file ends too early)");
    if (!decoded && std::strcmp(coder.reason, kShortImageData) == 0) {
        throw Error(name, "truncated PNG: its image data ends after " +
                              std::to_string(coder.rowsRead) + " of " +
                              std::to_string(coder.height) + " rows");
    }
    if (!decoded) throw Error(name, std::string("corrupt PNG: ") + coder.reason);
    if (!refusal.empty()) throw Error(name, refusal);
    return image;
}

namespace {

// Returns false with coder.reason set when libpng fails.
bool Encode(png_structp png, png_infop info, Coder& coder, const std::string& name,
            const Image& image, const std::function<void()>& halfway, Progress& progress) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &coder, WriteToStream, FlushStream);
    const auto height = static_cast<png_uint_32>(image.height);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), height, 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    progress.Start("writing " + name, int64_t{image.width} * image.height, image.height);
    for (png_uint_32 row = 0; row < height; ++row) {
        if (row == height / 2 && halfway) halfway();
        png_write_row(png, RowOf(image, row));
        progress.Advance();
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

void WritePngWithLibpng(std::FILE* stream, const std::string& name, const Image& image,
                        const std::function<void()>& halfway) {
    Coder coder;
    coder.stream = stream;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &coder, OnError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        throw Error(name, "out of memory");
    }
    Progress progress;  // outside the frame that libpng may leave by longjmp
    const bool encoded = Encode(png, info, coder, name, image, halfway, progress);
    png_destroy_write_struct(&png, &info);
    if (!encoded) throw Error(name, std::string("cannot write: ") + coder.reason);
}

}  // namespace pixcomp::documents

namespace pixcomp::documents {

PngSize ReadPngSize(const PngStream& stream, const std::string& name) {
    // The signature, then the IHDR chunk's length and type, its width and height.
    constexpr size_t kHeaderBytes = kSignatureLength + 16;
    png_byte header[kHeaderBytes];
    size_t count = 0;
    while (count < kHeaderBytes) {
        const size_t given = stream.read(header + count, kHeaderBytes - count);
        if (given == 0) break;
        count += given;
    }
    if (count < kSignatureLength || png_sig_cmp(header, 0, kSignatureLength) != 0) {
        throw Error(name, count == 0 ? "not a PNG file (empty)" : "not a PNG file");
    }
    if (count < kHeaderBytes) throw Error(name, "truncated PNG (the file ends too early)");
    const png_byte* ihdr = header + kSignatureLength;
    if (std::memcmp(ihdr + 4, "IHDR", 4) != 0) throw Error(name, "corrupt PNG: IHDR: missing");
    const uint32_t width = png_get_uint_32(ihdr + 8), height = png_get_uint_32(ihdr + 12);
    // Sizes beyond libpng's own limit (2^31 - 1) are left to the decoder to refuse.
    constexpr uint32_t kLargest = 0x7fffffff;
    if (width == 0 || height == 0 || width > kLargest || height > kLargest) {
        throw Error(name, "corrupt PNG: IHDR: invalid image size");
    }
    const int64_t pixels = int64_t{width} * int64_t{height};
    if (pixels > kMaxPixels) {
        throw Error(
            name, "too large: " + PixelLimitReason(uint64_t(pixels), std::to_string(width) + " x " +
                                                                         std::to_string(height)));
    }
    return {static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

}  // namespace pixcomp::documents

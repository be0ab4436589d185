// The reader's common case decoded whole: 8-bit RGBA or RGB, not interlaced, every chunk's CRC
// right. Its image data is inflated in one call, straight into the image's own buffer, and
// unfiltered there in place, so the pixels are written once and never copied. Every other file,
// and every one this path finds anything wrong with, goes to libpng (DecodePngWithLibpng) over
// the very bytes read so far and then the rest of the stream, so that what libpng says of it,
// and when the stream's own failure surfaces, are exactly as if libpng had read it alone.
#include <libdeflate.h>
#include <pixcomp/documents/Png.h>
#include <pixcomp/documents/Progress.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "PngCommonCase.h"
#include "PngFilters.h"

namespace pixcomp::documents {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;
// Deflate turns one input byte into at most 1032 output bytes (a 258-byte match in two bits).
constexpr uint64_t kMaxInflation = 1032;
constexpr uint32_t kMaxAncillaryBytes = 1 << 20;
constexpr uint8_t kRgb = 2;
constexpr uint8_t kRgba = 6;

uint32_t BigEndian(const uint8_t* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
           uint32_t(bytes[3]);
}

// Buffers for a stream are reserved at its stated size up to this, so that they do not grow by
// doubling, which would leave twice the file's size behind for the thread's next file.
constexpr uint64_t kMostReserved = 64 << 20;
size_t ReservedFor(uint64_t streamSize) { return size_t(std::min(streamSize, kMostReserved)); }

// The stream as read so far, every byte kept so that libpng can be handed the same stream.
class Recorder {
  public:
    // Keeps the bytes in `bytes`, emptied first.
    // Room is reserved for what the stream states; memory is touched only as bytes arrive.
    Recorder(const PngStream& stream, std::vector<uint8_t>& bytes)
        : stream_(stream), bytes_(bytes) {
        bytes_.clear();
        bytes_.reserve(ReservedFor(stream.size));
    }

    // The next `count` bytes, or nullptr when the stream ends or fails first. Read in pieces, so
    // that a chunk which claims more than the stream holds costs only what is there.
    const uint8_t* Take(size_t count) {
        const size_t start = bytes_.size();
        for (size_t wanted = count; wanted > 0 && !ended_ && !failure_;) {
            const size_t piece = std::min(wanted, kPieceBytes);
            const size_t at = bytes_.size();
            bytes_.resize(at + piece);
            size_t got = 0;
            try {
                got = stream_.read(bytes_.data() + at, piece);
            } catch (...) {
                failure_ = std::current_exception();
            }
            bytes_.resize(at + got);
            ended_ = got < piece && !failure_;
            wanted -= got;
        }
        return bytes_.size() - start == count ? bytes_.data() + start : nullptr;
    }

    // The stream again from its first byte: what was read, then what the stream threw, the end
    // if it ended, or else the rest of it.
    PngStream Replay() const {
        return {stream_.size, [this, given = size_t{0}](void* out, size_t count) mutable {
                    const size_t kept = std::min(count, bytes_.size() - given);
                    std::memcpy(out, bytes_.data() + given, kept);
                    given += kept;
                    if (kept == count || ended_) return kept;
                    if (failure_) std::rethrow_exception(failure_);
                    return kept + stream_.read(static_cast<uint8_t*>(out) + kept, count - kept);
                }};
    }

  private:
    static constexpr size_t kPieceBytes = 1 << 20;

    const PngStream& stream_;
    std::vector<uint8_t>& bytes_;
    bool ended_ = false;
    std::exception_ptr failure_;
};

struct Header {
    uint32_t width = 0, height = 0;
    uint8_t colorType = 0;

    size_t PixelBytes() const { return colorType == kRgba ? 4 : 3; }
    size_t RowBytes() const { return size_t{width} * PixelBytes(); }
    uint64_t InflatedBytes() const { return uint64_t{height} * (RowBytes() + 1); }
    // The image data stored uncompressed: the zlib header and checksum, and a 5-byte header per
    // stored block of at most 65535 bytes. libpng refuses an image data chunk only well beyond it.
    uint64_t StoredBytes() const { return InflatedBytes() + 6 + 5 * (InflatedBytes() / 65535 + 1); }
};

// IHDR as this path takes it, or nothing.
std::optional<Header> CommonHeader(const uint8_t* data, uint32_t length, uint64_t streamSize) {
    if (length != 13) return std::nullopt;
    const Header header{BigEndian(data), BigEndian(data + 4), data[9]};
    const bool plain = data[8] == 8 && (header.colorType == kRgb || header.colorType == kRgba) &&
                       data[10] == 0 && data[11] == 0 && data[12] == 0;
    const bool sized = header.width > 0 && header.height > 0 && header.width <= kMaxChunkLength &&
                       header.height <= kMaxChunkLength &&
                       uint64_t{header.width} * header.height <= uint64_t(kMaxPixels);
    // A header that claims more than the stream can hold is libpng's to report.
    if (!plain || !sized || header.InflatedBytes() > kMaxInflation * streamSize)
        return std::nullopt;
    return header;
}

bool IsCritical(const uint8_t* type) { return (type[0] & 0x20) == 0; }
// libpng refuses a chunk type that is not four ASCII letters.
bool IsLetters(const uint8_t* type) {
    return std::all_of(type, type + 4,
                       [](uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
}
bool IsType(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// The chunks up to IEND: the header and the image data, or nothing when the file is not for
// this path. Ancillary chunks change no pixel the reader gives (no transparency chunk is taken
// here) and are passed over.
struct Chunks {
    Header header;
    std::vector<uint8_t>& imageData;
};

std::optional<Chunks> ReadChunks(Recorder& recorder, uint64_t streamSize,
                                 std::vector<uint8_t>& imageData) {
    const uint8_t* signature = recorder.Take(sizeof kSignature);
    if (signature == nullptr || std::memcmp(signature, kSignature, sizeof kSignature) != 0) {
        return std::nullopt;
    }
    std::optional<Chunks> chunks;
    bool sawData = false, dataEnded = false;
    for (bool first = true;; first = false) {
        const uint8_t* head = recorder.Take(8);
        if (head == nullptr) return std::nullopt;
        const uint32_t length = BigEndian(head);
        uint8_t type[4];
        std::memcpy(type, head + 4, 4);
        if (length > kMaxChunkLength || !IsLetters(type)) return std::nullopt;
        const uint8_t* body = recorder.Take(size_t{length} + 4);
        if (body == nullptr) return std::nullopt;
        const uint32_t crc = libdeflate_crc32(libdeflate_crc32(0, type, 4), body, length);
        if (crc != BigEndian(body + length)) return std::nullopt;
        if (first != IsType(type, "IHDR")) return std::nullopt;
        if (first) {
            const auto header = CommonHeader(body, length, streamSize);
            if (!header) return std::nullopt;
            imageData.clear();
            imageData.reserve(ReservedFor(streamSize));
            chunks.emplace(Chunks{*header, imageData});
        } else if (IsType(type, "IDAT")) {
            if (dataEnded || length > chunks->header.StoredBytes()) return std::nullopt;
            sawData = true;
            chunks->imageData.insert(chunks->imageData.end(), body, body + length);
        } else {
            dataEnded = sawData;
            if (IsType(type, "IEND")) {
                if (length != 0 || !sawData) return std::nullopt;
                return chunks;
            }
            // libpng refuses an ancillary chunk beyond its limit for them, far above this one.
            if (IsCritical(type) || IsType(type, "tRNS") || length > kMaxAncillaryBytes) {
                return std::nullopt;
            }
        }
    }
}

struct Decompressor {
    libdeflate_decompressor* get = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(get); }
};

// What a thread's decodes reuse, so that the bytes of one file land in memory the last one
// already touched: the file as read, its image data joined, the decompressor.
struct Scratch {
    std::vector<uint8_t> recorded;
    std::vector<uint8_t> imageData;
    Decompressor decompressor;

    // A very large file's buffers are not kept for the thread's next, smaller ones.
    void Trim() {
        for (std::vector<uint8_t>* buffer : {&recorded, &imageData}) {
            if (buffer->capacity() > kKeptBytes) std::vector<uint8_t>().swap(*buffer);
        }
    }
    static constexpr size_t kKeptBytes = kMostReserved;
};

Scratch& ThreadScratch() {
    thread_local Scratch scratch;
    return scratch;
}

// Rows of 4-byte pixels unfiltered where they lie, each moving left onto its final place; false
// for a filter byte PNG does not define.
bool UnfilterInPlace(uint8_t* bytes, const Header& header, Progress& progress) {
    const size_t rowBytes = header.RowBytes();
    for (size_t row = 0; row < header.height; ++row) {
        const uint8_t* in = bytes + row * (rowBytes + 1);
        uint8_t* out = bytes + row * rowBytes;
        const uint8_t* above = row == 0 ? nullptr : out - rowBytes;
        if (!png_filters::UnfilterRow(in[0], in + 1, above, out, rowBytes)) return false;
        progress.Advance();
    }
    return true;
}

// RGB rows unfiltered as pixels of four bytes, an opaque alpha added, into the image.
bool UnfilterRgb(const uint8_t* bytes, const Header& header, Image& image, Progress& progress) {
    const size_t rowBytes = header.RowBytes();
    std::vector<uint8_t> rows(2 * (header.width * size_t{4}));
    for (size_t row = 0; row < header.height; ++row) {
        const uint8_t* in = bytes + row * (rowBytes + 1);
        uint8_t* spread = rows.data() + (row % 2) * header.width * 4;
        for (size_t column = 0; column < header.width; ++column) {
            std::memcpy(spread + 4 * column, in + 1 + 3 * column, 3);
            spread[4 * column + 3] = 0;
        }
        const uint8_t* above =
            row == 0 ? nullptr : rows.data() + ((row + 1) % 2) * header.width * 4;
        if (in[0] > png_filters::kPaeth) return false;
        // A filter applied to four-byte pixels whose fourth byte is 0 leaves that byte 0 and the
        // other three as they would be in three-byte pixels.
        png_filters::UnfilterRow(in[0], spread, above, spread, header.width * size_t{4});
        auto* out = reinterpret_cast<uint8_t*>(&image.pixels[row * header.width]);
        for (size_t column = 0; column < header.width; ++column) {
            std::memcpy(out + 4 * column, spread + 4 * column, 3);
            out[4 * column + 3] = 0xFF;
        }
        progress.Advance();
    }
    return true;
}

std::optional<Image> DecodeCommonCase(Recorder& recorder, uint64_t streamSize,
                                      const std::string& name, Scratch& scratch) {
    std::optional<Chunks> chunks = ReadChunks(recorder, streamSize, scratch.imageData);
    if (!chunks) return std::nullopt;
    const Header& header = chunks->header;
    const size_t inflated = header.InflatedBytes();
    const size_t pixels = size_t{header.width} * header.height;
    Image image{int32_t(header.width), int32_t(header.height), {}};
    // RGBA inflates into the image's own buffer (a byte a row more than its pixels); RGB beside it.
    std::vector<uint8_t> apart;
    uint8_t* target = nullptr;
    if (header.colorType == kRgba) {
        image.pixels.resize((inflated + 3) / 4);
        target = reinterpret_cast<uint8_t*>(image.pixels.data());
    } else {
        apart.resize(inflated);
        image.pixels.resize(pixels);
        target = apart.data();
    }
    if (scratch.decompressor.get == nullptr) return std::nullopt;
    size_t taken = 0, given = 0;
    const auto result =
        libdeflate_zlib_decompress_ex(scratch.decompressor.get, chunks->imageData.data(),
                                      chunks->imageData.size(), target, inflated, &taken, &given);
    if (result != LIBDEFLATE_SUCCESS || taken != chunks->imageData.size() || given != inflated) {
        return std::nullopt;
    }
    Progress progress;
    progress.Start("reading " + name, int64_t(pixels), header.height);
    const bool unfiltered = header.colorType == kRgba
                                ? UnfilterInPlace(target, header, progress)
                                : UnfilterRgb(target, header, image, progress);
    if (!unfiltered) return std::nullopt;
    image.pixels.resize(pixels);
    return image;
}

}  // namespace

void ReleaseDecodeBuffers() {
    Scratch& scratch = ThreadScratch();
    std::vector<uint8_t>().swap(scratch.recorded);
    std::vector<uint8_t>().swap(scratch.imageData);
}

std::optional<Image> DecodeCommonPng(const PngStream& stream, const std::string& name) {
    Scratch& scratch = ThreadScratch();
    Recorder recorder(stream, scratch.recorded);
    std::optional<Image> image = DecodeCommonCase(recorder, stream.size, name, scratch);
    scratch.Trim();
    return image;
}

Image DecodePng(const PngStream& stream, const std::string& name) {
    Scratch& scratch = ThreadScratch();
    Recorder recorder(stream, scratch.recorded);
    try {
        std::optional<Image> image = DecodeCommonCase(recorder, stream.size, name, scratch);
        if (image) {
            scratch.Trim();
            return std::move(*image);
        }
    } catch (const std::bad_alloc&) {
        // libpng, which grows the image with its rows, says what memory was lacking.
    }
    Image image = DecodePngWithLibpng(recorder.Replay(), name);
    scratch.Trim();
    return image;
}

}  // namespace pixcomp::documents

// The PNG writer: 8-bit RGBA, not interlaced, each row under the filter that leaves it smallest
// by PNG's usual measure, deflated in bands of rows that threads compress at once. A band is a
// raw deflate stream of its own, primed with the 32 KB of filtered rows before it (so a match may
// reach back into the band above, as one long stream's would), and ends on a byte boundary with
// an empty stored block (a sync flush) unless it is the last: joined, the bands are one valid
// deflate stream, the zlib header before them and the Adler-32 of all the filtered rows, combined
// from the bands' own, after. The bands depend on the image alone, so every thread count writes
// the same bytes.
#include <libdeflate.h>
#include <pixcomp/documents/Error.h>
#include <pixcomp/documents/Png.h>
#include <pixcomp/documents/Progress.h>
#include <pixcomp/documents/Workers.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "PngFilters.h"

namespace pixcomp::documents {
namespace {

using namespace png_filters;

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Bands of about this many filtered bytes: enough that a band's compression dwarfs its start,
// few enough rows that a large canvas has a band for every core.
constexpr size_t kBandBytes = 256 << 10;
constexpr size_t kWindowBytes = 32 << 10;
constexpr size_t kMaxDataChunk = 1 << 20;

// ---- Filtering ------------------------------------------------------------------------------

// A filtered row's cost: its bytes taken as signed and summed by size, which favours rows of
// small differences (libpng's heuristic too).
inline uint32_t Cost(uint8_t filtered) { return uint32_t(std::abs(int(int8_t(filtered)))); }

// The row under `filter` into `out`, returning its cost. The first pixel has no left neighbour.
template <Filter filter>
uint64_t FilterRow(const uint8_t* __restrict row, const uint8_t* __restrict above,
                   uint8_t* __restrict out, size_t bytes) {
    uint64_t cost = 0;
    for (size_t i = 0; i < kPixelBytes && i < bytes; ++i) {
        out[i] = uint8_t(row[i] - Prediction(filter, 0, above[i], 0));
        cost += Cost(out[i]);
    }
    for (size_t i = kPixelBytes; i < bytes; ++i) {
        const int a = row[i - kPixelBytes], b = above[i], c = above[i - kPixelBytes];
        uint8_t predicted = 0;
        if constexpr (filter == kSub) predicted = uint8_t(a);
        if constexpr (filter == kUp) predicted = uint8_t(b);
        if constexpr (filter == kAverage) predicted = uint8_t((a + b) >> 1);
        if constexpr (filter == kPaeth) predicted = PaethPredictor(a, b, c);
        out[i] = uint8_t(row[i] - predicted);
        cost += Cost(out[i]);
    }
    return cost;
}

// The row filtered every way, the cheapest kept: filter byte, then the row. `above` is the row
// before, or zeros for the first.
void FilterBest(const uint8_t* row, const uint8_t* above, uint8_t* out, size_t bytes,
                std::vector<uint8_t>& trials) {
    uint8_t* trial[kFilters];
    for (int f = 0; f < kFilters; ++f) trial[f] = trials.data() + size_t(f) * bytes;
    const uint64_t costs[kFilters] = {FilterRow<kNone>(row, above, trial[0], bytes),
                                      FilterRow<kSub>(row, above, trial[1], bytes),
                                      FilterRow<kUp>(row, above, trial[2], bytes),
                                      FilterRow<kAverage>(row, above, trial[3], bytes),
                                      FilterRow<kPaeth>(row, above, trial[4], bytes)};
    const int best = int(std::min_element(costs, costs + kFilters) - costs);
    out[0] = uint8_t(best);
    std::memcpy(out + 1, trial[best], bytes);
}

// ---- Bands ------------------------------------------------------------------------------------

struct Band {
    size_t firstRow = 0, rows = 0;
    size_t start = 0, bytes = 0;  // in the filtered rows
    std::vector<uint8_t> deflated;
    uLong adler = 1;
};

class Deflater {
  public:
    explicit Deflater(const PngCompression& compression) {
        const int strategy = compression.runsOnly ? Z_RLE : Z_FILTERED;
        if (deflateInit2(&stream_, compression.level, Z_DEFLATED, -MAX_WBITS, 8, strategy) !=
            Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    z_stream* Get() { return &stream_; }

  private:
    z_stream stream_{};
};

// The band's bytes deflated, after the window before it, flushed to a byte boundary or finished.
void DeflateBand(const std::vector<uint8_t>& filtered, Band& band,
                 const PngCompression& compression, bool last) {
    Deflater deflater(compression);
    z_stream* stream = deflater.Get();
    const size_t window = std::min(band.start, kWindowBytes);
    if (window > 0) deflateSetDictionary(stream, &filtered[band.start - window], uInt(window));
    band.deflated.resize(deflateBound(stream, uLong(band.bytes)) + 16);
    stream->next_in = const_cast<Bytef*>(&filtered[band.start]);
    stream->avail_in = uInt(band.bytes);
    stream->next_out = band.deflated.data();
    stream->avail_out = uInt(band.deflated.size());
    const int result = deflate(stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (result != (last ? Z_STREAM_END : Z_OK) || stream->avail_in != 0) throw std::bad_alloc();
    band.deflated.resize(band.deflated.size() - stream->avail_out);
    band.adler = adler32(1, &filtered[band.start], uInt(band.bytes));
}

std::vector<Band> BandsOf(const Image& image) {
    const size_t rowBytes = size_t(image.width) * kPixelBytes + 1;
    const size_t rowsPerBand = std::max<size_t>(1, kBandBytes / rowBytes);
    std::vector<Band> bands;
    for (size_t row = 0; row < size_t(image.height); row += rowsPerBand) {
        Band& band = bands.emplace_back();
        band.firstRow = row;
        band.rows = std::min(rowsPerBand, size_t(image.height) - row);
        band.start = row * rowBytes;
        band.bytes = band.rows * rowBytes;
    }
    return bands;
}

void FilterBand(const Image& image, Band& band, std::vector<uint8_t>& filtered,
                const PngCompression& compression) {
    const size_t bytes = size_t(image.width) * kPixelBytes;
    std::vector<uint8_t> trials(kFilters * bytes), zeros(bytes);
    const auto* pixels = reinterpret_cast<const uint8_t*>(image.pixels.data());
    for (size_t row = band.firstRow; row < band.firstRow + band.rows; ++row) {
        const uint8_t* in = pixels + row * bytes;
        const uint8_t* above = row == 0 ? zeros.data() : in - bytes;
        uint8_t* out = &filtered[row * (bytes + 1)];
        if (compression.level == 0) {
            // Stored data gains nothing from a filter.
            out[0] = kNone;
            std::memcpy(out + 1, in, bytes);
        } else if (!compression.everyFilter) {
            out[0] = kPaeth;
            FilterRow<kPaeth>(in, above, out + 1, bytes);
        } else {
            FilterBest(in, above, out, bytes, trials);
        }
    }
}

// ---- The file ---------------------------------------------------------------------------------

void PutBigEndian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(value >> shift));
}

class ChunkWriter {
  public:
    ChunkWriter(std::FILE* stream, const std::string& name) : stream_(stream), name_(name) {}

    void Raw(const void* bytes, size_t count) {
        if (count == 0) return;  // an empty chunk's data may be no pointer at all
        if (std::fwrite(bytes, 1, count, stream_) != count) {
            throw Error(name_, std::string("cannot write: ") + std::strerror(errno));
        }
    }
    void Chunk(const char* type, const void* data, size_t count) {
        std::string head;
        PutBigEndian(head, uint32_t(count));
        head.append(type, 4);
        uint32_t crc = libdeflate_crc32(0, type, 4);
        if (count > 0) crc = libdeflate_crc32(crc, data, count);  // no data would restart it
        std::string tail;
        PutBigEndian(tail, crc);
        Raw(head.data(), head.size());
        Raw(data, count);
        Raw(tail.data(), tail.size());
    }

  private:
    std::FILE* stream_;
    const std::string& name_;
};

// The zlib header: deflate with a 32 KB window, the level's class in FLEVEL, and the check bits
// that make the two bytes a multiple of 31.
std::string ZlibHeader(int level) {
    const int flevel = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    const int cmf = 0x78;
    int flg = flevel << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    return {char(cmf), char(flg)};
}

std::string Header(const Image& image) {
    std::string ihdr;
    PutBigEndian(ihdr, uint32_t(image.width));
    PutBigEndian(ihdr, uint32_t(image.height));
    ihdr += std::string{8, 6, 0, 0, 0};  // 8-bit RGBA, deflate, adaptive filters, no interlace
    return ihdr;
}

// The zlib stream as the pieces written in order: header, bands, checksum.
std::vector<std::string_view> StreamPieces(const std::string& header,
                                           const std::vector<Band>& bands,
                                           const std::string& checksum) {
    std::vector<std::string_view> pieces = {header};
    for (const Band& band : bands) {
        pieces.emplace_back(reinterpret_cast<const char*>(band.deflated.data()),
                            band.deflated.size());
    }
    pieces.push_back(checksum);
    return pieces;
}

}  // namespace

std::optional<PngCompression> ParseCompression(std::string_view text) {
    if (text == "fast") return kFastCompression;
    if (text == "default") return kDefaultCompression;
    if (text == "small") return kSmallCompression;
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') return PngCompression{text[0] - '0'};
    return std::nullopt;
}

void WritePng(std::FILE* stream, const std::string& name, const Image& image,
              const std::function<void()>& halfway, const PngWriting& writing) {
    // PNG has no image of no pixels; libpng's words for it, as the writer before this one said.
    if (image.width <= 0 || image.height <= 0) throw Error(name, "cannot write: Invalid IHDR data");
    PngCompression compression = writing.compression;
    compression.level = std::clamp(compression.level, 0, 9);
    std::vector<Band> bands = BandsOf(image);
    std::vector<uint8_t> filtered(size_t(image.height) * (size_t(image.width) * kPixelBytes + 1));
    Progress progress;
    progress.Start("writing " + name, int64_t{image.width} * image.height, int64_t(bands.size()));
    ParallelFor(writing.jobs, bands.size(),
                [&](size_t i) { FilterBand(image, bands[i], filtered, compression); });
    // Bands go to the threads a round at a time, so that the caller can count them.
    const size_t round = size_t(std::max(writing.jobs, 1));
    for (size_t first = 0; first < bands.size(); first += round) {
        const size_t count = std::min(round, bands.size() - first);
        ParallelFor(writing.jobs, count, [&](size_t i) {
            DeflateBand(filtered, bands[first + i], compression, first + i + 1 == bands.size());
        });
        for (size_t i = 0; i < count; ++i) progress.Advance();
    }
    uLong adler = 1;
    for (const Band& band : bands) adler = adler32_combine(adler, band.adler, z_off_t(band.bytes));
    std::string checksum;
    PutBigEndian(checksum, uint32_t(adler));

    ChunkWriter out(stream, name);
    out.Raw(kSignature, sizeof kSignature);
    const std::string ihdr = Header(image);
    out.Chunk("IHDR", ihdr.data(), ihdr.size());
    const std::string header = ZlibHeader(compression.level);
    const std::vector<std::string_view> pieces = StreamPieces(header, bands, checksum);
    // Each piece in chunks of at most kMaxDataChunk; the halfway call once half the pieces are out.
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i == pieces.size() / 2 && halfway) halfway();
        for (size_t at = 0; at < pieces[i].size(); at += kMaxDataChunk) {
            const size_t count = std::min(kMaxDataChunk, pieces[i].size() - at);
            out.Chunk("IDAT", pieces[i].data() + at, count);
        }
    }
    out.Chunk("IEND", nullptr, 0);
}

}  // namespace pixcomp::documents

/*
 * Turns the bytes of a PSD or PSB document into a tree of layers and groups, or throws an Error
 * carrying the document's name. A bounds-checked cursor walks the header, two skipped sections and
 * the layer section; there the layer records are read first, then the channel data they describe,
 * and a builder folds the flat records into nested nodes. Pixels are not decoded on the way: each
 * layer gets a source whose channels were checked against their stated sizes, and decoding happens
 * when that source is read. Those sources point into the caller's bytes, so the buffer must
 * outlive them.
 */
#include <pixcomp/documents/BlendModeNames.h>
#include <pixcomp/documents/Error.h>
#include <pixcomp/documents/Messages.h>
#include <pixcomp/documents/Photoshop.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace pixcomp::documents {
namespace {

// Bytes read in order, big-endian, each read checked against what remains: a stated length that
// is more than the bytes left is refused before anything is made from it.
class Cursor {
  public:
    // Borrows both the bytes and the name: the cursor and the parts taken from it are valid only
    // while those two live.
    Cursor(const unsigned char* data, size_t size, const std::string& name)
        : data_(data), size_(size), name_(&name) {}

    // Cannot wrap below zero, because at_ advances only after Need has accepted the count.
    size_t Remaining() const { return size_ - at_; }
    size_t Offset() const { return at_; }
    const unsigned char* Here() const { return data_ + at_; }

    // Shifts the value up a byte at a time, so 01 02 gives 0x0102, or 258. The result holds 64
    // bits, so `bytes` may be at most 8. The check comes first: a refused read leaves the position
    // where it was.
    uint64_t Number(int bytes, std::string_view what) {
        Need(uint64_t(bytes), what);
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value = value << 8 | data_[at_++];
        return value;
    }
    uint8_t U8(std::string_view what) { return uint8_t(Number(1, what)); }
    uint16_t U16(std::string_view what) { return uint16_t(Number(2, what)); }
    uint32_t U32(std::string_view what) { return uint32_t(Number(4, what)); }
    // Reinterprets the same bits as signed: ff ff becomes -1, the id of a transparency channel.
    int16_t I16(std::string_view what) { return int16_t(U16(what)); }
    int32_t I32(std::string_view what) { return int32_t(U32(what)); }
    std::string Text(size_t count, std::string_view what) {
        Need(count, what);
        std::string text(reinterpret_cast<const char*>(data_ + at_), count);
        at_ += count;
        return text;
    }

    // The next `count` bytes as a cursor of their own.
    Cursor Take(uint64_t count, std::string_view what) {
        // The check runs on the full 64-bit count, so the narrowing to size_t below loses nothing:
        // a count that passes is no larger than the bytes in memory.
        Need(count, what);
        Cursor part(data_ + at_, size_t(count), *name_);
        at_ += size_t(count);
        return part;
    }
    // Goes through Take, so a skipped length is held to the same bounds as one that is read.
    void Skip(uint64_t count, std::string_view what) { Take(count, what); }

    [[noreturn]] void Fail(const std::string& reason) const { throw Error(*name_, reason); }

  private:
    void Need(uint64_t count, std::string_view what) const {
        // Compares with what is left instead of adding the count to the position, a sum that an
        // 8-byte length from a PSB could make wrap.
        if (count > Remaining()) {
            Fail("truncated: " + std::string(what) + " needs " + std::to_string(count) +
                 " bytes where " + std::to_string(Remaining()) + " remain");
        }
    }

    const unsigned char* data_;
    size_t size_;
    size_t at_ = 0;
    const std::string* name_;
};

struct Header {
    bool psb = false;
    int32_t width = 0;
    int32_t height = 0;
    bool grey = false;
};

// Serves only the refusal message in ReadHeader. Modes 1 and 3 have no case because they are
// accepted there and do not reach this function.
std::string ColourModeName(uint16_t mode) {
    switch (mode) {
        case 0:
            return "bitmap";
        case 2:
            return "indexed colour";
        case 4:
            return "CMYK";
        case 7:
            return "multichannel";
        case 8:
            return "duotone";
        case 9:
            return "Lab";
        default:
            return "colour mode " + std::to_string(mode);
    }
}

// Consumes the 26 bytes of the header (4 + 2 + 6 + 2 + 4 + 4 + 2 + 2) and leaves the cursor at the
// colour mode data. The fields must be read in this order, since the cursor only moves forward.
Header ReadHeader(Cursor& in) {
    // Testing the length first gives input shorter than 4 bytes the "not a Photoshop document"
    // message instead of one about truncation.
    if (in.Remaining() < 4 || in.Text(4, "the signature") != "8BPS") {
        in.Fail("not a Photoshop document (it does not start with 8BPS)");
    }
    Header header;
    const uint16_t version = in.U16("the header");
    if (version != 1 && version != 2) {
        in.Fail("version " + std::to_string(version) + " is neither 1 (PSD) nor 2 (PSB)");
    }
    header.psb = version == 2;
    in.Skip(6, "the header");
    const uint16_t channels = in.U16("the header");
    // The height is stored before the width; the declarators are initialised from left to right,
    // so their order here has to match the file.
    const uint32_t height = in.U32("the header"), width = in.U32("the header");
    const uint16_t depth = in.U16("the header"), mode = in.U16("the header");
    if (channels < 1 || channels > kMaxLayerChannels) {
        in.Fail("the header states " + std::to_string(channels) + " channels (1 to 56 are read)");
    }
    // The version decides the largest side, so it must be known before the dimensions are judged.
    const uint32_t side = uint32_t(header.psb ? kMaxPsbSide : kMaxPsdSide);
    if (width < 1 || height < 1 || width > side || height > side) {
        in.Fail("the image is " + std::to_string(width) + " x " + std::to_string(height) +
                ": each side is 1 to " + std::to_string(side) + " in a " +
                (header.psb ? "PSB" : "PSD") + " document");
    }
    if (depth != 8) {
        in.Fail(std::to_string(depth) + (depth == 1 ? " bit" : " bits") +
                " per channel: only documents of 8 bits per channel are read");
    }
    if (mode != 1 && mode != 3) {
        in.Fail("a document in " + ColourModeName(mode) +
                ": only RGB and grayscale documents are read");
    }
    // Widened before multiplying: two 32-bit sides can give a product that does not fit 32 bits.
    // Both sides can pass their own limit while the area is still too large.
    const uint64_t pixels = uint64_t(width) * height;
    if (pixels > uint64_t(kMaxPixels)) {
        in.Fail("image too large: " +
                PixelLimitReason(pixels, std::to_string(width) + " x " + std::to_string(height)));
    }
    header.width = int32_t(width);
    header.height = int32_t(height);
    // From here on this flag decides how many colour channels a layer needs: one with id 0 when
    // set, otherwise three with ids 0 to 2.
    header.grey = mode == 1;
    return header;
}

// ---- Layer records ------------------------------------------------------------------------------

struct Channel {
    // -1 is transparency, -2 the layer mask, 0 to 2 red, green and blue, or 0 alone the grey of a
    // grayscale document. Channels with other ids are left out of the pixels.
    int16_t id = 0;
    uint64_t length = 0;
    // Null until ReadLayers has read every record, because the channel data follows the last of
    // them. It points into the document's bytes and owns nothing.
    const unsigned char* data = nullptr;  // the stated length, compression first
};

// One layer record as stored, before it is known whether it is a layer or one end of a group.
// ReadRecord fills it, with ReadBlock adding what the additional blocks say.
struct Record {
    int index = 0;  // from 1, bottom first
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    std::vector<Channel> channels;
    std::string key;
    uint8_t opacity = 255;
    uint8_t clipping = 0;
    uint8_t flags = 0;
    // Has a meaning only when hasMask is true.
    bool maskEnabled = false;
    bool hasMask = false;
    int32_t maskTop = 0, maskLeft = 0, maskBottom = 0, maskRight = 0;
    uint8_t maskDefault = 255;
    std::string name;
    int section = 0;  // 0 a layer, 1 or 2 a group's own record, 3 a group's lower end
    // Empty when the section divider was too short to carry a key; the group then takes its mode
    // from `key`.
    std::string sectionKey;
    // Empty when the record had no iOpa block, which is treated like 255.
    std::optional<uint8_t> fill;
    std::vector<std::string> keys;  // of its additional blocks, in order
};

// In PSB these keys state their lengths in 8 bytes.
bool HasLongLength(std::string_view key) {
    constexpr std::array<std::string_view, 13> kLong = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16",
                                                        "Mt32", "Mtrn", "Alph", "FMsk", "lnk2",
                                                        "FEid", "FXid", "PxSD"};
    return std::find(kLong.begin(), kLong.end(), key) != kLong.end();
}

// Latin-1 bytes (a Pascal name) as UTF-8.
std::string FromLatin1(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        // Plain char may be signed, and a byte such as 0xe9 would then be negative and pass the
        // ASCII test below.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // Two bytes are enough for the whole upper half of Latin-1: 0xe9 becomes c3 a9.
            text += char(0xc0 | byte >> 6);
            text += char(0x80 | (byte & 0x3f));
        }
    }
    return text;
}

// Expects a code point of at most 0x10ffff that is not a surrogate; UnicodeName sees to both. The
// lead byte takes the high bits and each further byte 6 more: 0x20ac becomes e2 82 ac.
void AppendUtf8(std::string& text, uint32_t code) {
    if (code < 0x80) {
        text += char(code);
    } else if (code < 0x800) {
        text += char(0xc0 | code >> 6);
        text += char(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        text += char(0xe0 | code >> 12);
        text += char(0x80 | (code >> 6 & 0x3f));
        text += char(0x80 | (code & 0x3f));
    } else {
        text += char(0xf0 | code >> 18);
        text += char(0x80 | (code >> 12 & 0x3f));
        text += char(0x80 | (code >> 6 & 0x3f));
        text += char(0x80 | (code & 0x3f));
    }
}

// A `luni` block: UTF-16 code units, big-endian; a final NUL dropped, a lone surrogate shown
// as U+FFFD.
std::string UnicodeName(Cursor in) {
    // The cursor is passed by value, so reading the name does not move the caller's position.
    const uint32_t count = in.U32("a Unicode name");
    // Checked before the vector is made, since the count alone could ask for about four thousand
    // million units. The multiplication is done in 64 bits so that it cannot wrap.
    if (uint64_t(count) * 2 > in.Remaining()) in.Fail("a Unicode layer name runs past its block");
    std::vector<uint16_t> units(count);
    for (uint16_t& unit : units) unit = in.U16("a Unicode name");
    if (!units.empty() && units.back() == 0) units.pop_back();
    std::string text;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t code = units[i];
        // A high half counts as a pair only when a low half follows it; the index test keeps a
        // high half in last place from reading past the end.
        if (code >= 0xd800 && code < 0xdc00 && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
            units[i + 1] < 0xe000) {
            // The increment consumes the low half too. For example d83d de00 gives 0x10000 + (0x3d
            // << 10) + 0x200 = 0x1f600.
            code = 0x10000 + ((code - 0xd800) << 10) + (units[++i] - 0xdc00);
        } else if (code >= 0xd800 && code < 0xe000) {
            code = 0xfffd;
        }
        AppendUtf8(text, code);
    }
    return text;
}

// Reads one block: signature, key, length and body, at least 12 bytes, which is why ReadRecord
// stops calling it when fewer are left. The body becomes a cursor of its own, so a block with an
// unknown key is passed over whole and a known one cannot be read beyond its end.
void ReadBlock(Cursor& in, bool psb, Record& record) {
    const std::string signature = in.Text(4, "an additional block");
    if (signature != "8BIM" && signature != "8B64") {
        in.Fail("layer record " + std::to_string(record.index) + ": an additional block starts " +
                "with " + Quoted(signature) + ", not 8BIM");
    }
    const std::string key = in.Text(4, "an additional block");
    // The width depends on both the format and the key. Reading the wrong one would misplace the
    // body and every block after it in the record.
    const uint64_t length = in.Number(psb && HasLongLength(key) ? 8 : 4, "an additional block");
    Cursor data = in.Take(length, "the block " + Quoted(key));
    // An odd length is followed by one padding byte, which may be absent when the block is the
    // last in the extra data.
    if (length % 2 == 1 && in.Remaining() > 0) in.Skip(1, "a block's padding");
    // Keys are kept even when the body is not read, because JudgeFeatures decides from their mere
    // presence.
    record.keys.push_back(key);
    if (key == "luni") {
        // Replaces the Latin-1 name that ReadRecord stored before it came to the blocks.
        record.name = UnicodeName(data);
    } else if (key == "lsct" || key == "lsdk") {
        record.section = int(data.U32("a section divider"));
        if (record.section > 3) {
            in.Fail("layer record " + std::to_string(record.index) + ": section divider type " +
                    std::to_string(record.section) + " is none of 0 to 3");
        }
        // The type, a signature and the mode key take 4 bytes each, so a shorter block has no key
        // to read.
        if (length >= 12) {
            data.Skip(4, "a section divider");
            record.sectionKey = data.Text(4, "a section divider");
        }
    } else if (key == "iOpa") {
        record.fill = data.U8("a fill opacity");
    }
}

// Reads one record in file order and leaves the cursor at the next. Channels get only their ids
// and lengths here; ReadLayers adds their data later. The extra data is cut off as its own cursor,
// so the next record is found however much of it was understood.
Record ReadRecord(Cursor& in, const Header& header, int index) {
    Record record;
    record.index = index;
    const std::string what = "layer record " + std::to_string(index);
    record.top = in.I32(what);
    record.left = in.I32(what);
    record.bottom = in.I32(what);
    record.right = in.I32(what);
    const uint16_t channels = in.U16(what);
    if (channels > kMaxLayerChannels) {
        in.Fail(what + " states " + std::to_string(channels) + " channels (at most 56)");
    }
    for (uint16_t i = 0; i < channels; ++i) {
        Channel channel;
        channel.id = in.I16(what);
        // PSB widens channel lengths to 8 bytes. With the wrong width each later field of the
        // record would be misread.
        channel.length = in.Number(header.psb ? 8 : 4, what);
        record.channels.push_back(channel);
    }
    if (in.Text(4, what) != "8BIM") in.Fail(what + ": its blend mode does not start with 8BIM");
    record.key = in.Text(4, what);
    record.opacity = in.U8(what);
    record.clipping = in.U8(what);
    record.flags = in.U8(what);
    in.Skip(1, what);
    Cursor extra = in.Take(in.U32(what), what + "'s extra data");
    Cursor mask = extra.Take(extra.U32(what), what + "'s mask data");
    // Four edges of 4 bytes, the default value and the flags make 18. A shorter block, including
    // an empty one, means the record has no mask; bytes after the 18 are ignored.
    if (mask.Remaining() >= 18) {
        record.hasMask = true;
        record.maskTop = mask.I32("mask data");
        record.maskLeft = mask.I32("mask data");
        record.maskBottom = mask.I32("mask data");
        record.maskRight = mask.I32("mask data");
        record.maskDefault = mask.U8("mask data");
        // The bit of value 2 marks a mask as disabled, so the mask is enabled when that bit is
        // clear.
        record.maskEnabled = (mask.U8("mask data") & 2) == 0;
    }
    extra.Skip(extra.U32(what), what + "'s blending ranges");
    // The length byte counts towards the padding: a name of 5 bytes makes 6 and leaves 2 to skip,
    // one of 3 leaves none, an empty one leaves 3. The skip is capped at what remains, so extra
    // data that ends right after the name is accepted.
    const uint8_t nameLength = extra.U8(what);
    record.name = FromLatin1(extra.Text(nameLength, what + "'s name"));
    // The length byte and the text are padded to a multiple of 4.
    extra.Skip(std::min<size_t>((4 - (1 + nameLength) % 4) % 4, extra.Remaining()), what);
    while (extra.Remaining() >= 12) ReadBlock(extra, header.psb, record);
    return record;
}

// ---- Channel data -------------------------------------------------------------------------------

// One channel decoded into `plane` (width x height bytes, top row first); failures name `where`.
class ChannelDecoder {
  public:
    // Keeps references to the channel and the name, so it must not outlive them. The callers here
    // make one, use it and drop it within a single expression.
    ChannelDecoder(const Channel& channel, int32_t width, int32_t height, bool psb,
                   const std::string& name, std::string where)
        : channel_(channel),
          width_(size_t(width)),
          height_(size_t(height)),
          psb_(psb),
          name_(name),
          where_(std::move(where)) {}

    // Relies on Check having passed: the compression word is read without a length test, and a
    // value above 3 would be inflated like 2. `plane` must have room for width x height bytes, and
    // on return all of them have been written.
    void Decode(unsigned char* plane) const {
        const uint16_t compression = uint16_t(channel_.data[0] << 8 | channel_.data[1]);
        const unsigned char* data = channel_.data + 2;
        const size_t size = size_t(channel_.length - 2);
        if (compression == 0) {
            // The copy below is as long as the stored data, so only an exact match keeps it inside
            // the plane and fills it.
            if (size != width_ * height_) {
                Fail("holds " + std::to_string(size) + " raw bytes for " + Size());
            }
            std::memcpy(plane, data, size);
        } else if (compression == 1) {
            DecodePackBits(data, size, plane);
        } else {
            Inflate(data, size, plane);
            if (compression == 3) Undo(plane);
        }
    }

    // Checks what the channel states without decoding it.
    void Check() const {
        // Comes before the length test, because a channel over an empty rectangle has nothing to
        // decode and may lack even its compression word.
        if (width_ * height_ == 0) return;
        if (channel_.length < 2) Fail("holds no compression word");
        const uint16_t compression = uint16_t(channel_.data[0] << 8 | channel_.data[1]);
        if (compression > 3) {
            Fail("uses compression " + std::to_string(compression) + " (0 to 3 are known)");
        }
        // The most pixels the stored bytes could give, so that a stated size is never allocated
        // before the bytes are there to fill it: raw data is the plane itself, PackBits takes
        // at least 2 bytes for every 128 bytes of a row (and the row counts), deflate gives at
        // most 1032 bytes for each of its own.
        const uint64_t size = channel_.length - 2, pixels = uint64_t(width_) * height_;
        // Rounds up to whole runs: a row 300 wide needs 3 runs, so at least 6 bytes. Ten such rows
        // in a PSD, each with a 2-byte count, need at least 10 x (2 + 6) = 80 bytes.
        const uint64_t rowMinimum = 2 * ((uint64_t(width_) + 127) / 128);
        const uint64_t countBytes = psb_ ? 4 : 2;
        // Each test applies to its own compression. For deflate the 64 is slack on top of the
        // ratio: 1 stored byte passes for up to 1096 pixels and is refused for 1097.
        if ((compression == 0 && size != pixels) ||
            (compression == 1 && size < height_ * (countBytes + rowMinimum)) ||
            (compression >= 2 && size * 1032 + 64 < pixels)) {
            Fail("holds " + std::to_string(size) + " bytes, too few for " + Size());
        }
    }

  private:
    [[noreturn]] void Fail(const std::string& reason) const {
        throw Error(name_, "corrupt: " + where_ + " " + reason);
    }
    std::string Size() const {
        return "its " + std::to_string(width_) + " x " + std::to_string(height_) + " pixels";
    }

    // The data opens with a table of the encoded length of each row, and the rows follow back to
    // back. With 3 rows in a PSD the table takes 6 bytes, so the first row starts at offset 6.
    void DecodePackBits(const unsigned char* data, size_t size, unsigned char* plane) const {
        const size_t countBytes = psb_ ? 4 : 2;
        if (height_ * countBytes > size) Fail("ends inside its row byte counts");
        size_t at = height_ * countBytes;
        for (size_t row = 0; row < height_; ++row) {
            uint64_t count = 0;
            for (size_t i = 0; i < countBytes; ++i) count = count << 8 | data[row * countBytes + i];
            // `at` never exceeds `size`, so the subtraction cannot wrap; this test is what keeps
            // it so for the next row.
            if (count > size - at) Fail("row " + std::to_string(row + 1) + " runs past its data");
            DecodeRow(data + at, size_t(count), plane + row * width_, row);
            at += size_t(count);
        }
    }

    // Each run starts with a signed header: 0 to 127 copies that many bytes plus one, -1 to -127
    // repeats the next byte 1 - header times. So fe 07 02 0a 0b 0c gives 07 07 07 0a 0b 0c, a row
    // of width 6.
    void DecodeRow(const unsigned char* in, size_t size, unsigned char* out, size_t row) const {
        size_t given = 0, at = 0;
        // Does not return, since Fail throws; the tests below depend on that to stop before a bad
        // copy.
        const auto wrong = [&] {
            Fail("row " + std::to_string(row + 1) + " does not decode to its width of " +
                 std::to_string(width_) + " bytes");
        };
        while (at < size) {
            const int header = static_cast<signed char>(in[at++]);
            // -128 is a no-op that yields nothing and has no byte after it.
            if (header == -128) continue;
            const size_t count = header >= 0 ? size_t(header) + 1 : size_t(1 - header);
            // Tested before anything is written, so a run cannot spill into the next row or past
            // the plane. `given` stays at or below the width, which keeps the subtraction from
            // wrapping.
            if (count > width_ - given) wrong();
            if (header >= 0) {
                if (count > size - at) wrong();
                std::memcpy(out + given, in + at, count);
                at += count;
            } else {
                if (at == size) wrong();
                std::memset(out + given, in[at++], count);
            }
            given += count;
        }
        // A row that ends early is refused too; its tail would otherwise keep what the reused
        // plane held before.
        if (given != width_) wrong();
    }

    // Inflates a zlib stream that must fill the plane exactly and then end. Too much output, too
    // little output, bad data and a missing end are told apart after the loop.
    void Inflate(const unsigned char* data, size_t size, unsigned char* plane) const {
        z_stream stream{};
        if (inflateInit(&stream) != Z_OK) throw std::bad_alloc();
        const size_t total = width_ * height_;
        stream.next_out = plane;
        // The cast is only for zlib's interface, whose input pointer may lack const; inflate does
        // not write to its input.
        stream.next_in = const_cast<unsigned char*>(data);
        size_t inLeft = size, outLeft = total;
        // zlib counts in 32 bits: fed and drained in pieces.
        constexpr size_t kPiece = size_t{1} << 30;
        int status = Z_OK;
        bool beyond = false;
        for (;;) {
            // Only the counts are refilled. zlib has already moved next_in and next_out past the
            // last piece, so the new piece joins on without a gap.
            if (stream.avail_in == 0 && inLeft > 0) {
                stream.avail_in = unsigned(std::min(inLeft, kPiece));
                inLeft -= stream.avail_in;
            }
            if (stream.avail_out == 0 && outLeft > 0) {
                stream.avail_out = unsigned(std::min(outLeft, kPiece));
                outLeft -= stream.avail_out;
            }
            // Both the count and outLeft are zero here. The stream may still have its end marker
            // and checksum to read, so inflate is called once more with a spare byte: if that byte
            // gets filled, the data is larger than the plane.
            if (stream.avail_out == 0) {
                // The plane is full: one more byte of output is one too many.
                unsigned char spare = 0;
                stream.next_out = &spare;
                stream.avail_out = 1;
                status = inflate(&stream, Z_NO_FLUSH);
                beyond = stream.avail_out == 0;
                break;
            }
            status = inflate(&stream, Z_NO_FLUSH);
            // Leaves on the end of the stream as well as on errors. When the input runs out,
            // inflate can make no progress and returns a status other than Z_OK, so the loop ends
            // for a cut-off stream too.
            if (status != Z_OK) break;
        }
        const std::string message = stream.msg != nullptr ? stream.msg : "no message";
        const uint64_t produced = stream.total_out;
        // Must come before the checks below: Fail throws, and zlib's state would then not be
        // released. The message and the count are taken first for the same reason.
        inflateEnd(&stream);
        if (beyond) Fail("inflates to more than " + Size());
        if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_MEM_ERROR) {
            Fail("holds bad deflate data (" + message + ")");
        }
        // This is where cut-off data usually ends up, with fewer bytes produced than the plane
        // holds.
        if (produced != total) {
            Fail("inflates to " + std::to_string(produced) + " bytes for " + Size());
        }
        // The plane can be full while the end of the stream, with its checksum, was not reached;
        // such data is refused as well.
        if (status != Z_STREAM_END) Fail("holds a deflate stream that does not end");
    }

    // Prediction: each byte of a row holds its difference from the one before it.
    void Undo(unsigned char* plane) const {
        for (size_t row = 0; row < height_; ++row) {
            unsigned char* bytes = plane + row * width_;
            // Runs left to right because each sum needs the finished value before it, and the
            // first byte of a row stands as it is. Sums wrap at 256: 10, 5, 255 becomes 10, 15,
            // 14.
            for (size_t x = 1; x < width_; ++x) bytes[x] = uint8_t(bytes[x] + bytes[x - 1]);
        }
    }

    const Channel& channel_;
    size_t width_;
    size_t height_;
    bool psb_;
    const std::string& name_;
    std::string where_;
};

std::string ChannelName(int16_t id, bool grey) {
    switch (id) {
        case -1:
            return "transparency channel";
        case 0:
            return grey ? "grey channel" : "red channel";
        case 1:
            return "green channel";
        case 2:
            return "blue channel";
        default:
            return "channel " + std::to_string(id);
    }
}

// An enabled user mask: its channel over its own rectangle (in the image's pixels), and the value
// everywhere outside it.
struct Mask {
    // Left without data when the rectangle is empty; it is not decoded then, and `outside` applies
    // to every pixel.
    Channel channel;
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t outside = 255;
};

// A layer's pixels from its channels: grey into all three of red, green and blue; alpha 255
// where the layer has no transparency channel; an enabled mask m applied to every alpha a as
// (a x m + 127) / 255, the product divided by 255 and rounded to nearest.
class LayerPixels : public PixelSource {
  public:
    // The header and the strings are held by value, as the object outlives the reader's own. The
    // channels are copies as well, but their data pointers still refer to the document's bytes.
    LayerPixels(std::vector<Channel> channels, int32_t width, int32_t height, const Header& header,
                std::string name, std::string title)
        : channels_(std::move(channels)),
          width_(width),
          height_(height),
          header_(header),
          name_(std::move(name)),
          title_(std::move(title)) {}

    // Decodes afresh on each call and keeps no result. One plane buffer serves the channels in
    // turn, since each decode overwrites all of it.
    std::shared_ptr<Image> Read() const override {
        auto image = std::make_shared<Image>();
        image->width = width_;
        image->height = height_;
        const size_t count = size_t(width_) * size_t(height_);
        // The starting alpha of 255 is what a layer without a transparency channel keeps.
        image->pixels.assign(count, Color32{0, 0, 0, 255});
        if (count == 0) return image;
        std::vector<unsigned char> plane(count);
        for (const Channel& channel : channels_) {
            Decoder(channel).Decode(plane.data());
            Store(channel.id, plane, *image);
        }
        // Has to follow the loop: the transparency channel overwrites alpha wherever it comes in
        // the channel order, and would undo a mask applied earlier.
        if (mask_) ApplyMask(*image);
        return image;
    }

    void SetMask(const Mask& mask) { mask_ = mask; }
    // Needs SetMask to have been called. A mask of no height gives 0 as well, so a result above 0
    // means that there are mask pixels to decode.
    int32_t MaskWidth() const { return mask_->width * (mask_->height > 0 ? 1 : 0); }

    ChannelDecoder MaskDecoder() const {
        return {mask_->channel, mask_->width, mask_->height,
                header_.psb,    name_,        title_ + ": its layer mask"};
    }

    ChannelDecoder Decoder(const Channel& channel) const {
        return {channel,     width_, height_,
                header_.psb, name_,  title_ + ": its " + ChannelName(channel.id, header_.grey)};
    }

  private:
    void ApplyMask(Image& image) const {
        const Mask& mask = *mask_;
        std::vector<unsigned char> plane(size_t(mask.width) * size_t(mask.height));
        if (!plane.empty()) MaskDecoder().Decode(plane.data());
        for (int32_t row = 0; row < height_; ++row) {
            // Goes from the layer's row to the image's and on to the mask's: a layer at y 10, row
            // 5 and a mask top of 12 give mask row 3. It is computed in 64 bits because the
            // offsets can be any 32-bit values in the file.
            const int64_t y = int64_t{y_} + row - mask.top;
            for (int32_t column = 0; column < width_; ++column) {
                const int64_t x = int64_t{x_} + column - mask.left;
                // The layer and the mask have rectangles of their own that need not overlap, so
                // the plane may be indexed only after this test.
                const bool inside = x >= 0 && y >= 0 && x < mask.width && y < mask.height;
                const unsigned m =
                    inside ? plane[size_t(y) * size_t(mask.width) + size_t(x)] : mask.outside;
                Color32& pixel = image.At(column, row);
                // With a = 200 and m = 128 this is (25600 + 127) / 255 = 100. A mask value of 255
                // leaves alpha unchanged and 0 clears it.
                pixel.a = uint8_t((pixel.a * m + 127) / 255);
            }
        }
    }

    // The last branch can take anything left to be blue, because TreeBuilder::Pixels passes on
    // only the ids -1 to 2, or -1 and 0 for a grey document.
    void Store(int16_t id, const std::vector<unsigned char>& plane, Image& image) const {
        for (size_t i = 0; i < plane.size(); ++i) {
            Color32& pixel = image.pixels[i];
            const uint8_t value = plane[i];
            if (id == -1) {
                pixel.a = value;
            } else if (header_.grey) {
                pixel.r = pixel.g = pixel.b = value;
            } else if (id == 0) {
                pixel.r = value;
            } else if (id == 1) {
                pixel.g = value;
            } else {
                pixel.b = value;
            }
        }
    }

  public:
    // Set by TreeBuilder::Pixels after construction, before the source is attached to its layer.
    int32_t x_ = 0;  // the layer's top-left pixel in the image, for its mask
    int32_t y_ = 0;

  private:
    std::vector<Channel> channels_;
    // Empty when the layer has no mask or a disabled one; Read then leaves alpha as decoded.
    std::optional<Mask> mask_;
    int32_t width_;
    int32_t height_;
    Header header_;
    std::string name_;
    std::string title_;
};

// ---- The tree -----------------------------------------------------------------------------------

// The first of the record's block keys that is among `keys`, or "".
std::string FirstKey(const Record& record, std::span<const std::string_view> keys) {
    // The record's order decides, not that of `keys`: a record with GdFl before SoCo gives GdFl,
    // though kFillKeys lists SoCo first.
    for (const std::string& key : record.keys) {
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) return key;
    }
    return "";
}

bool AnyKey(const Record& record, std::span<const std::string_view> keys) {
    return !FirstKey(record, keys).empty();
}

// Keys are compared as whole 4-byte strings, so the trailing space in "hue " and the case of the
// letters both count.
constexpr std::array<std::string_view, 18> kAdjustmentKeys = {
    "levl", "curv", "brit", "hue2", "blnc", "selc", "mixr", "phfl", "expA",
    "vibA", "blwh", "clrL", "nvrt", "post", "thrs", "grdm", "hue ", "CgEd"};
constexpr std::array<std::string_view, 3> kFillKeys = {"SoCo", "GdFl", "PtFl"};
constexpr std::array<std::string_view, 3> kEffectKeys = {"lrFX", "lfx2", "lmfx"};
constexpr std::array<std::string_view, 2> kVectorMaskKeys = {"vmsk", "vsms"};
constexpr std::array<std::string_view, 2> kTextKeys = {"TySh", "tySh"};
constexpr std::array<std::string_view, 3> kSmartObjectKeys = {"SoLd", "PlLd", "SoLE"};

// Reasons add up, joined by "; ", so a node with both a vector mask and layer effects names the
// two of them.
void AddRefusal(DocumentNode& node, const std::string& reason) {
    node.refusal += (node.refusal.empty() ? "" : "; ") + reason;
}

// The features of a record the library has no rule for refuse the node; those it has a rule
// for are listed with it.
void JudgeFeatures(const Record& record, DocumentNode& node) {
    if (record.hasMask) {
        if (record.maskEnabled) {
            node.features.push_back("layer mask (applied: alpha x mask / 255, rounded)");
        } else {
            node.features.push_back("layer mask (disabled: not applied)");
        }
    }
    if (AnyKey(record, kVectorMaskKeys))
        AddRefusal(node, "a vector mask, which the merge does not apply");
    if (const std::string key = FirstKey(record, kAdjustmentKeys); !key.empty()) {
        AddRefusal(node, "an adjustment layer (" + Printable(key) +
                             "), whose look is not its "
                             "pixels");
    }
    if (const std::string key = FirstKey(record, kFillKeys); !key.empty()) {
        AddRefusal(node, "a fill layer (" + key + "), whose look is not its pixels");
    }
    if (const std::string key = FirstKey(record, kEffectKeys); !key.empty()) {
        AddRefusal(node, "layer effects (" + key + "), which are not in its pixels");
    }
    // Text and smart objects are accepted because their channels already hold the rendered look,
    // unlike the kinds refused above.
    if (AnyKey(record, kTextKeys)) node.features.push_back("text (its rendered pixels)");
    if (AnyKey(record, kSmartObjectKeys)) {
        node.features.push_back("smart object (its rendered pixels)");
    }
}

// An unusable key does not throw: it is noted in unknownMode and the tree is still built. `op`
// keeps the key as stored in either case.
void SetMode(DocumentNode& node, const std::string& key) {
    node.op = key;
    const BlendKey* known = FindBlendKey(key);
    if (known != nullptr && known->mode) {
        node.mode = *known->mode;
    } else if (known == nullptr) {
        node.unknownMode = "blend key " + Quoted(key) + " is none the format names";
    } else {
        node.unknownMode = "blend key " + Quoted(key) + " (" + std::string(known->name) +
                           ") has no blend mode in the library";
    }
}

// Does what groups and layers have in common. The blend mode, fill and clipping are left to
// CloseGroup and LayerOf, which treat them differently.
DocumentNode NodeOf(const Record& record, DocumentNode::Kind kind) {
    DocumentNode node;
    node.kind = kind;
    node.groupWord = "group";
    node.name = record.name;
    node.opacity = record.opacity == 255 ? 1.0f : float(record.opacity) / 255.0f;
    // The bit of value 2 in the flags means hidden.
    node.hidden = (record.flags & 2) != 0;
    JudgeFeatures(record, node);
    return node;
}

// Nests records that arrive bottom first, so a group's lower end comes before its children and the
// group's own record after them. Records of sections 0, 3, 0, 1, 0 give a layer, a group holding
// one layer, and another layer. Add must be called in record order, then Finish once.
class TreeBuilder {
  public:
    TreeBuilder(const Header& header, const std::string& name, Document& document)
        : header_(header), name_(name), document_(document) {}

    void Add(Record& record) {
        if (record.section == 3) {
            // Tested before the push, so a long run of lower ends cannot nest without limit.
            if (int(open_.size()) + 1 >= kMaxGroupDepth) {
                Fail("groups nested more than " + std::to_string(kMaxGroupDepth) + " deep");
            }
            open_.emplace_back();
            lowerEnds_.push_back(record.index);
        } else if (record.section == 1 || record.section == 2) {
            CloseGroup(record);
        } else {
            Parent().push_back(LayerOf(record));
        }
    }

    // Without this check, the layers gathered in a group that is still open would be missing from
    // the document with no error. The innermost open group is the one named.
    void Finish() {
        if (!open_.empty()) {
            Fail("the group whose lower end is layer record " + std::to_string(lowerEnds_.back()) +
                 " has no group record above it: the section dividers do not balance");
        }
    }

  private:
    [[noreturn]] void Fail(const std::string& reason) const {
        throw Error(name_, "corrupt: " + reason);
    }

    // The reference holds only until open_ changes, since pushing a group may move the lists;
    // fetch it again for each use.
    std::vector<DocumentNode>& Parent() {
        return open_.empty() ? document_.root.children : open_.back();
    }

    void CloseGroup(const Record& record) {
        DocumentNode group = NodeOf(record, DocumentNode::Kind::Stack);
        if (open_.empty()) {
            Fail(group.Title() + " (layer record " + std::to_string(record.index) +
                 ") closes no group: the section dividers do not balance");
        }
        // The group leaves the stack before Parent is called below. In the other order it would be
        // added to its own list of children instead of to the enclosing one.
        group.children = std::move(open_.back());
        open_.pop_back();
        lowerEnds_.pop_back();
        // The divider's key, when it has one, is the group's mode.
        const std::string key = record.sectionKey.empty() ? record.key : record.sectionKey;
        // A pass-through group takes no mode from SetMode; only its key is recorded, and its
        // opacity decides whether it is isolated.
        if (key == "pass") {
            group.op = key;
            // As OpenRaster's stacks: below full opacity a pass-through group is merged on its
            // own and placed with Normal.
            group.isolated = record.opacity != 255;
        } else {
            SetMode(group, key);
            group.isolated = true;
        }
        if (record.fill && *record.fill != 255) AddRefusal(group, "a group's fill opacity");
        if (record.clipping != 0) AddRefusal(group, "a clipped group, which the merge does not do");
        Parent().push_back(std::move(group));
    }

    DocumentNode LayerOf(const Record& record) {
        DocumentNode layer = NodeOf(record, DocumentNode::Kind::Layer);
        // Widened first, because the difference of two 32-bit edges can overflow 32 bits.
        const int64_t width = int64_t{record.right} - record.left;
        const int64_t height = int64_t{record.bottom} - record.top;
        const int64_t side = header_.psb ? kMaxPsbSide : kMaxPsdSide;
        // A side of 0 is allowed and makes an empty layer. Bounding the sides here also keeps the
        // product below from overflowing.
        if (width < 0 || height < 0 || width > side || height > side) {
            Fail(layer.Title() + " (layer record " + std::to_string(record.index) + ") spans top " +
                 std::to_string(record.top) + ", left " + std::to_string(record.left) +
                 ", bottom " + std::to_string(record.bottom) + ", right " +
                 std::to_string(record.right) + ": each side is 0 to " + std::to_string(side));
        }
        if (width * height > kMaxPixels) {
            Fail(layer.Title() + " is too large: " +
                 PixelLimitReason(uint64_t(width * height),
                                  std::to_string(width) + " x " + std::to_string(height)));
        }
        layer.x = record.left;
        layer.y = record.top;
        layer.width = int32_t(width);
        layer.height = int32_t(height);
        // `pass` means nothing on a layer: it joins its parent as it is, which is Normal.
        if (record.key == "pass") {
            layer.op = record.key;
        } else {
            SetMode(layer, record.key);
        }
        if (record.fill && *record.fill != 255) layer.fill = float(*record.fill) / 255.0f;
        layer.clipped = record.clipping != 0;
        layer.pixels = Pixels(record, layer);
        return layer;
    }

    // Builds the layer's source and checks its channels now, without decoding them, so that
    // missing colour or impossible sizes fail while the document is being read and not at the
    // first Read.
    std::shared_ptr<const PixelSource> Pixels(const Record& record, const DocumentNode& layer) {
        std::vector<Channel> channels;
        bool colour[3] = {false, false, false};
        for (const Channel& channel : record.channels) {
            const bool known =
                channel.id == -1 || (channel.id >= 0 && channel.id < (header_.grey ? 1 : 3));
            if (!known) continue;  // masks, and extra channels that no pixel of it shows
            if (channel.id >= 0) colour[channel.id] = true;
            channels.push_back(channel);
        }
        auto pixels = std::make_shared<LayerPixels>(std::move(channels), layer.width, layer.height,
                                                    header_, name_, layer.Title());
        pixels->x_ = layer.x;
        pixels->y_ = layer.y;
        // An empty layer is done here: it may lack colour channels, and its mask would have
        // nothing to act on.
        if (layer.width == 0 || layer.height == 0) return pixels;
        if (record.hasMask && record.maskEnabled) {
            pixels->SetMask(MaskOf(record, layer));
            if (pixels->MaskWidth() > 0) pixels->MaskDecoder().Check();
        }
        // A missing colour is refused, as it would otherwise show as 0 in every pixel of the image
        // that Read starts from.
        for (int id = 0; id < (header_.grey ? 1 : 3); ++id) {
            if (!colour[id]) {
                Fail(layer.Title() + " has no " + ChannelName(int16_t(id), header_.grey));
            }
        }
        // Goes over the record's channels again because the filtered list was moved into the
        // source above. The id test has to select the same channels as that list, or one would be
        // decoded without having been checked.
        for (const Channel& channel : record.channels) {
            if (channel.id >= -1 && channel.id < (header_.grey ? 1 : 3)) {
                pixels->Decoder(channel).Check();
            }
        }
        return pixels;
    }

    Mask MaskOf(const Record& record, const DocumentNode& layer) const {
        Mask mask;
        mask.left = record.maskLeft;
        mask.top = record.maskTop;
        const int64_t width = int64_t{record.maskRight} - record.maskLeft;
        const int64_t height = int64_t{record.maskBottom} - record.maskTop;
        const int64_t side = header_.psb ? kMaxPsbSide : kMaxPsdSide;
        // The sides are tested before the product, so the multiplication is reached only with
        // values small enough not to overflow.
        if (width < 0 || height < 0 || width > side || height > side ||
            width * height > kMaxPixels) {
            Fail(layer.Title() + ": its layer mask spans " + std::to_string(width) + " x " +
                 std::to_string(height) + " pixels, beyond 0 to " + std::to_string(side) +
                 " a side or the pixel limit");
        }
        mask.width = int32_t(width);
        mask.height = int32_t(height);
        mask.outside = record.maskDefault;
        // An empty mask needs no mask channel, as each pixel then takes the outside value.
        if (width * height == 0) return mask;
        const auto found = std::find_if(record.channels.begin(), record.channels.end(),
                                        [](const Channel& channel) { return channel.id == -2; });
        if (found == record.channels.end()) {
            Fail(layer.Title() + " has an enabled layer mask and no mask channel (-2)");
        }
        // Copies the id, the length and the pointer; the mask's bytes stay where they are.
        mask.channel = *found;
        return mask;
    }

    const Header& header_;
    const std::string& name_;
    Document& document_;
    std::vector<std::vector<DocumentNode>> open_;  // the groups open, innermost last
    // Runs parallel to open_, pushed and popped with it, and holds the record index of each lower
    // end so that Finish can name it.
    std::vector<int> lowerEnds_;
};

// Works in two passes, since the channel data of all layers follows the last record, in the order
// of the records and their channels. The layer section is taken as a whole, and whatever lies
// behind it is not read.
void ReadLayers(Cursor& in, const Header& header, const std::string& name, Document& document) {
    const auto length = in.Number(header.psb ? 8 : 4, "the layer and mask information");
    Cursor info = in.Take(length, "the layer and mask information");
    // An empty section has no inner length to read. Taking it as 0 leads to the message about
    // missing layer records below instead of one about truncation.
    const uint64_t layerInfoLength =
        info.Remaining() == 0 ? 0 : info.Number(header.psb ? 8 : 4, "the layer info");
    Cursor layers = info.Take(layerInfoLength, "the layer info");
    // The count may be negative, and only its size matters here: -3 means 3 records. Widening to
    // int before abs lets -32768 become 32768.
    const int count = layers.Remaining() < 2 ? 0 : std::abs(int(layers.I16("the layer count")));
    if (count == 0) {
        in.Fail("the document holds no layer records, only a merged image, which is not read");
    }
    std::vector<Record> records;
    for (int i = 0; i < count; ++i) {
        // Each record takes at least 34 bytes: the count cannot claim more than the bytes hold.
        records.push_back(ReadRecord(layers, header, i + 1));
    }
    for (Record& record : records) {
        for (Channel& channel : record.channels) {
            channel.data = layers.Here();
            // Throws when the length runs past the layer info, so the pointer just stored covers
            // its whole stated length in any record that goes on to the builder.
            layers.Skip(channel.length,
                        "layer record " + std::to_string(record.index) + "'s channel data");
        }
    }
    // Starts only after the channel pointers are set, because building a layer copies its channels
    // and looks at their compression words.
    TreeBuilder builder(header, name, document);
    for (Record& record : records) builder.Add(record);
    builder.Finish();
}

}  // namespace

// Points into the kBlendKeys table, so the caller must not free the result. Null means the key is
// not listed, which differs from a listed key that has no mode.
const BlendKey* FindBlendKey(std::string_view key) {
    for (const BlendKey& known : kBlendKeys) {
        if (known.key == key) return &known;
    }
    return nullptr;
}

// `bytes` must stay valid and unchanged for as long as a layer of the returned document may still
// be read, since its pixels are decoded from there on demand.
Document ReadPhotoshop(const unsigned char* bytes, size_t size, const std::string& name) {
    Cursor in(bytes, size, name);
    const Header header = ReadHeader(in);
    Document document;
    document.format = header.psb ? "Photoshop (PSB)" : "Photoshop";
    document.width = header.width;
    document.height = header.height;
    document.root.groupWord = "group";
    document.root.op = "norm";  // the image itself: nothing beneath it to blend with
    // Both sections are passed over by their 4-byte lengths, in PSB as well, but they have to be
    // stepped through to reach the layers.
    in.Skip(in.U32("the colour mode data"), "the colour mode data");
    in.Skip(in.U32("the image resources"), "the image resources");
    ReadLayers(in, header, name, document);
    return document;
}

}  // namespace pixcomp::documents

// A small writer of layered Photoshop documents (.psd, .psb) for the tests and the fuzz seeds:
// the header, empty colour data and resources, the layer records bottom first with their
// channels raw, PackBits, deflated or deflated with prediction, group markers, and a merged
// image of nothing. Written from the format's published layout, not from any reader here.
#pragma once

#include <pixcomp/abi.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pixcomp::test::psd {

enum class Compression : uint16_t { Raw = 0, Rle = 1, Zip = 2, ZipPredicted = 3 };

struct Block {
    std::string key;
    std::string data;
};

struct Layer {
    std::string name;
    int32_t top = 0;
    int32_t left = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<Color32> pixels;  // top row first; grey documents take red
    std::string key = "norm";
    uint8_t opacity = 255;
    uint8_t clipping = 0;
    bool hidden = false;
    Compression compression = Compression::Raw;
    bool alpha = true;  // a transparency channel
    int section = 0;    // lsct type: 0 a layer, 1 or 2 a group's record, 3 a group's lower end
    std::string sectionKey;
    std::optional<uint8_t> fill;
    std::optional<bool> maskEnabled;  // a mask record and channel, enabled or not
    // The mask: its rectangle in the image (by default 1 x 1 at the layer's top-left), its
    // values top row first, and the value outside it.
    std::optional<std::array<int32_t, 4>> maskRect;  // top, left, width, height
    std::string maskPlane = "\xff";
    uint8_t maskDefault = 255;
    std::vector<Block> blocks;
};

struct Document {
    int32_t width = 1;
    int32_t height = 1;
    bool psb = false;
    uint16_t depth = 8;
    uint16_t mode = 3;          // 3 RGB, 1 grayscale
    std::vector<Layer> layers;  // bottom first
};

// A group's lower end and its own record: the layers between them are its members.
inline Layer GroupEnd() {
    Layer end;
    end.name = "</Layer group>";
    end.section = 3;
    return end;
}
inline Layer Group(std::string name, std::string key = "pass", uint8_t opacity = 255,
                   bool hidden = false) {
    Layer group;
    group.name = std::move(name);
    group.section = 1;
    group.sectionKey = key;
    group.key = key == "pass" ? "norm" : key;
    group.opacity = opacity;
    group.hidden = hidden;
    return group;
}

class Bytes {
  public:
    void U8(uint32_t v) { text_ += char(v & 0xff); }
    void U16(uint32_t v) { U8(v >> 8), U8(v); }
    void U32(uint32_t v) { U16(v >> 16), U16(v); }
    void U64(uint64_t v) { U32(uint32_t(v >> 32)), U32(uint32_t(v)); }
    void Length(bool wide, uint64_t v) { wide ? U64(v) : U32(uint32_t(v)); }
    void Text(const std::string& text) { text_ += text; }
    const std::string& Get() const { return text_; }

  private:
    std::string text_;
};

inline std::string Deflated(const std::string& data) {
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), 6);
    out.resize(size);
    return out;
}

// One row in PackBits: runs of three or more equal bytes repeated, the rest copied.
inline std::string PackBitsRow(const std::string& row) {
    std::string out;
    size_t at = 0;
    while (at < row.size()) {
        size_t run = 1;
        while (at + run < row.size() && run < 128 && row[at + run] == row[at]) ++run;
        if (run >= 3) {
            out += char(1 - int(run));
            out += row[at];
            at += run;
            continue;
        }
        size_t literal = 0;
        while (at + literal < row.size() && literal < 128 &&
               !(at + literal + 2 < row.size() && row[at + literal] == row[at + literal + 1] &&
                 row[at + literal] == row[at + literal + 2])) {
            ++literal;
        }
        out += char(literal - 1);
        out += row.substr(at, literal);
        at += literal;
    }
    return out;
}

// A channel's data as stored: the compression word, then the plane.
inline std::string ChannelData(const std::string& plane, int32_t width, int32_t height,
                               Compression compression, bool psb) {
    Bytes out;
    out.U16(uint16_t(compression));
    if (width == 0 || height == 0) return out.Get();
    std::string data = plane;
    switch (compression) {
        case Compression::Raw:
            out.Text(data);
            break;
        case Compression::Rle: {
            std::vector<std::string> rows;
            for (int32_t row = 0; row < height; ++row) {
                rows.push_back(PackBitsRow(plane.substr(size_t(row) * width, size_t(width))));
                psb ? out.U32(uint32_t(rows.back().size())) : out.U16(uint16_t(rows.back().size()));
            }
            for (const std::string& row : rows) out.Text(row);
            break;
        }
        case Compression::ZipPredicted:
            for (int32_t row = 0; row < height; ++row) {
                for (int32_t x = width - 1; x > 0; --x) {
                    const size_t at = size_t(row) * width + size_t(x);
                    data[at] = char(uint8_t(plane[at]) - uint8_t(plane[at - 1]));
                }
            }
            [[fallthrough]];
        case Compression::Zip:
            out.Text(Deflated(data));
            break;
    }
    return out.Get();
}

inline std::string Plane(const Layer& layer, int component) {
    std::string plane;
    for (const Color32& pixel : layer.pixels) {
        const uint8_t value[] = {pixel.r, pixel.g, pixel.b, pixel.a};
        plane += char(value[component]);
    }
    return plane;
}

inline void AddBlock(Bytes& out, const std::string& key, const std::string& data) {
    out.Text("8BIM");
    out.Text(key);
    out.U32(uint32_t(data.size()));
    out.Text(data);
    if (data.size() % 2 == 1) out.U8(0);
}

inline std::string ExtraData(const Layer& layer) {
    Bytes extra;
    if (layer.maskEnabled) {
        const auto [top, left, width, height] =
            layer.maskRect.value_or(std::array<int32_t, 4>{layer.top, layer.left, 1, 1});
        extra.U32(20);
        for (int32_t v : {top, left, top + height, left + width}) extra.U32(uint32_t(v));
        extra.U8(layer.maskDefault);
        extra.U8(*layer.maskEnabled ? 0 : 2);
        extra.U16(0);
    } else {
        extra.U32(0);
    }
    extra.U32(0);  // blending ranges
    const std::string latin = layer.name.substr(0, 255);
    extra.U8(uint32_t(latin.size()));
    extra.Text(latin);
    for (size_t pad = (1 + latin.size()) % 4; pad != 0 && pad < 4; ++pad) extra.U8(0);
    Bytes unicode;
    unicode.U32(uint32_t(layer.name.size()));
    for (const char c : layer.name) unicode.U16(uint8_t(c));  // the tests' names are ASCII
    AddBlock(extra, "luni", unicode.Get());
    if (layer.section != 0) {
        Bytes divider;
        divider.U32(uint32_t(layer.section));
        if (!layer.sectionKey.empty()) {
            divider.Text("8BIM");
            divider.Text(layer.sectionKey);
        }
        AddBlock(extra, "lsct", divider.Get());
    }
    if (layer.fill) AddBlock(extra, "iOpa", std::string{char(*layer.fill), 0, 0, 0});
    for (const Block& block : layer.blocks) AddBlock(extra, block.key, block.data);
    return extra.Get();
}

inline std::string Write(const Document& document) {
    const bool wide = document.psb;
    Bytes records, channels;
    for (const Layer& layer : document.layers) {
        std::vector<std::pair<int16_t, std::string>> data;
        const int colours = document.mode == 1 ? 1 : 3;
        if (layer.alpha) {
            data.emplace_back(-1, ChannelData(Plane(layer, 3), layer.width, layer.height,
                                              layer.compression, wide));
        }
        for (int c = 0; c < colours; ++c) {
            data.emplace_back(int16_t(c), ChannelData(Plane(layer, c), layer.width, layer.height,
                                                      layer.compression, wide));
        }
        if (layer.maskEnabled) {
            const auto rect =
                layer.maskRect.value_or(std::array<int32_t, 4>{layer.top, layer.left, 1, 1});
            data.emplace_back(
                -2, ChannelData(layer.maskPlane, rect[2], rect[3], layer.compression, wide));
        }
        for (int32_t v :
             {layer.top, layer.left, layer.top + layer.height, layer.left + layer.width}) {
            records.U32(uint32_t(v));
        }
        records.U16(uint16_t(data.size()));
        for (const auto& [id, bytes] : data) {
            records.U16(uint16_t(id));
            records.Length(wide, bytes.size());
            channels.Text(bytes);
        }
        records.Text("8BIM");
        records.Text(layer.key);
        records.U8(layer.opacity);
        records.U8(layer.clipping);
        records.U8(layer.hidden ? 2 : 0);
        records.U8(0);
        const std::string extra = ExtraData(layer);
        records.U32(uint32_t(extra.size()));
        records.Text(extra);
    }
    Bytes info;
    info.U16(uint16_t(document.layers.size()));
    info.Text(records.Get());
    info.Text(channels.Get());
    if (info.Get().size() % 2 == 1) info.U8(0);

    Bytes out;
    out.Text("8BPS");
    out.U16(document.psb ? 2 : 1);
    out.Text(std::string(6, '\0'));
    out.U16(document.mode == 1 ? 1 : 3);
    out.U32(uint32_t(document.height));
    out.U32(uint32_t(document.width));
    out.U16(document.depth);
    out.U16(document.mode);
    out.U32(0);  // colour mode data
    out.U32(0);  // image resources
    Bytes layerAndMask;
    layerAndMask.Length(wide, info.Get().size());
    layerAndMask.Text(info.Get());
    layerAndMask.U32(0);  // global layer mask info
    out.Length(wide, layerAndMask.Get().size());
    out.Text(layerAndMask.Get());
    out.U16(0);  // the merged image, raw and empty: no reader of the layers needs it
    return out.Get();
}

}  // namespace pixcomp::test::psd

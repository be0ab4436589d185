#include <expat.h>
#include <pixcomp/documents/BlendModeNames.h>
#include <pixcomp/documents/Error.h>
#include <pixcomp/documents/Messages.h>
#include <pixcomp/documents/Numbers.h>
#include <pixcomp/documents/OpenRaster.h>
#include <pixcomp/documents/Png.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace pixcomp::documents {
namespace {

constexpr std::string_view kMimetype = "image/openraster";
// Far more than the one line a mimetype entry holds.
constexpr uint64_t kMaxMimetypeBytes = 256;
constexpr size_t kXmlChunk = 64 << 10;
// Between a name's namespace and its local part, as expat reports a name in a namespace; the
// format's own elements and attributes are in none. No namespace name holds a space.
constexpr XML_Char kNamespaceSeparator = ' ';

// Built by appending: GCC 12 warns falsely about a literal + std::string (-Wrestrict).
std::string Enclosed(char open, std::string_view text, char close) {
    std::string enclosed(1, open);
    enclosed.append(text);
    enclosed.push_back(close);
    return enclosed;
}

// A `src` that names an entry inside the archive: relative, with no ".." step out of it.
bool StaysInside(std::string_view src) {
    if (src.empty() || src.front() == '/') return false;
    size_t start = 0;
    while (start <= src.size()) {
        const size_t end = std::min(src.find('/', start), src.size());
        if (src.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// Painting programs save an 8-bit opacity k/255 with six decimals (127/255 as 0.498039), which
// read as written comes out one low after AddOpacity's truncation for 124 of the 256. A value
// within half a unit of the sixth decimal of some k/255 is read as k/255 itself, the float
// nearest to it, with which AddOpacity makes alpha a exactly a x k / 255 rounded down.
// `text` has been read as the float `parsed`; it is measured again in double precision, since a
// float's own rounding (up to 3e-8 here) is a good part of the half unit.
float EightBitOpacity(std::string_view text, float parsed) {
    double written = parsed;
    std::from_chars(text.data(), text.data() + text.size(), written);
    const double steps = std::round(written * 255);
    return std::abs(written - steps / 255) <= 0.5e-6 ? static_cast<float>(steps / 255) : parsed;
}

// What expat reports while it parses stack.xml; the first failure stops it.
class StackReader {
  public:
    explicit StackReader(XML_Parser parser) : parser_(parser) {}

    void Start(std::string_view element, const XML_Char** attributes);
    void End();
    void Fail(const std::string& reason);

    const std::string& Failure() const { return failure_; }
    bool SawImage() const { return sawImage_; }
    Document TakeDocument() { return std::move(document_); }

  private:
    enum class Open { Image, Stack, Layer };

    int Line() const { return static_cast<int>(XML_GetCurrentLineNumber(parser_)); }
    void StartImage(const XML_Char** attributes);
    void StartNode(DocumentNode::Kind kind, const XML_Char** attributes);
    // False, with the failure set, when an attribute of `node` is not what it may be.
    bool ReadAttribute(DocumentNode& node, std::string_view name, std::string_view value);
    bool ReadCoordinate(const DocumentNode& node, std::string_view name, std::string_view value,
                        int32_t& coordinate);

    XML_Parser parser_;
    std::string failure_;
    std::vector<Open> open_;
    std::vector<DocumentNode*> stacks_;  // the open stacks, innermost last
    int foreignDepth_ = 0;  // open elements of another namespace, which are passed over
    bool sawImage_ = false;
    bool sawRoot_ = false;
    Document document_;
};

void StackReader::Fail(const std::string& reason) {
    if (!failure_.empty()) return;
    failure_ = "stack.xml line " + std::to_string(Line()) + ": " + reason;
    XML_StopParser(parser_, XML_FALSE);
}

void StackReader::Start(std::string_view element, const XML_Char** attributes) {
    if (!failure_.empty()) return;
    // An element of another namespace inside the image (a program's own metadata) is no part
    // of the stack: it is passed over with everything inside it, as unknown attributes are.
    if (foreignDepth_ > 0 ||
        (!open_.empty() && element.find(kNamespaceSeparator) != std::string_view::npos)) {
        ++foreignDepth_;
        return;
    }
    const Open inside = open_.empty() ? Open::Layer : open_.back();
    if (element == "image" && open_.empty()) {
        StartImage(attributes);
    } else if (element == "stack" && (open_.empty() ? false : inside != Open::Layer)) {
        if (inside == Open::Image && sawRoot_) return Fail("the image holds more than one stack");
        if (static_cast<int>(stacks_.size()) >= kMaxStackDepth) {
            return Fail("stacks nested more than " + std::to_string(kMaxStackDepth) + " deep");
        }
        StartNode(DocumentNode::Kind::Stack, attributes);
    } else if (element == "layer" && inside == Open::Stack) {
        StartNode(DocumentNode::Kind::Layer, attributes);
    } else if (open_.empty()) {
        return Fail("the document is " + Enclosed('<', Printable(element), '>') + ", not <image>");
    } else {
        return Fail(Enclosed('<', Printable(element), '>') +
                    " is not taken here (a stack holds stacks and layers, a layer holds nothing)");
    }
}

void StackReader::StartImage(const XML_Char** attributes) {
    sawImage_ = true;
    open_.push_back(Open::Image);
    bool hasWidth = false, hasHeight = false;
    for (const XML_Char** attribute = attributes; *attribute != nullptr; attribute += 2) {
        const std::string_view name = attribute[0], value = attribute[1];
        if (name != "w" && name != "h") continue;  // version, xres, yres: nothing to merge
        const auto size = ParseInt32(value);
        if (!size || size.value <= 0) {
            return Fail("image " + std::string(name) + "=" + Quoted(value) +
                        " is not a positive integer");
        }
        (name == "w" ? document_.width : document_.height) = size.value;
        (name == "w" ? hasWidth : hasHeight) = true;
    }
    if (!hasWidth || !hasHeight) return Fail("the image has no w and h");
    const int64_t pixels = int64_t{document_.width} * document_.height;
    if (pixels > kMaxPixels) {
        return Fail("image too large: " +
                    PixelLimitReason(uint64_t(pixels), std::to_string(document_.width) + " x " +
                                                           std::to_string(document_.height)));
    }
}

void StackReader::StartNode(DocumentNode::Kind kind, const XML_Char** attributes) {
    DocumentNode* node = nullptr;
    if (stacks_.empty()) {
        sawRoot_ = true;
        node = &document_.root;
    } else {
        node = &stacks_.back()->children.emplace_back();
    }
    node->kind = kind;
    node->line = Line();
    std::string_view isolation = "auto";
    bool hasSrc = false;
    for (const XML_Char** attribute = attributes; *attribute != nullptr; attribute += 2) {
        const std::string_view name = attribute[0], value = attribute[1];
        if (name == "name") node->name = value;
        if (name == "src" && kind == DocumentNode::Kind::Layer) {
            hasSrc = true;
            node->src = value;
        }
    }
    for (const XML_Char** attribute = attributes; *attribute != nullptr; attribute += 2) {
        const std::string_view name = attribute[0], value = attribute[1];
        if (name == "isolation" && kind == DocumentNode::Kind::Stack) {
            if (value != "isolate" && value != "auto") {
                return Fail(node->Title() + ": isolation " + Quoted(value) +
                            " is neither isolate nor auto");
            }
            isolation = value;
        }
        if (!ReadAttribute(*node, name, value)) return;
    }
    if (kind == DocumentNode::Kind::Layer) {
        if (!hasSrc || node->src.empty()) return Fail(node->Title() + " has no src");
        if (!StaysInside(node->src)) {
            return Fail(node->Title() + ": src " + Quoted(node->src) +
                        " leaves the archive (it must be a path inside it, without ..)");
        }
        open_.push_back(Open::Layer);
        return;
    }
    if (node->x != 0 || node->y != 0) {
        return Fail(node->Title() + " is placed at x=" + std::to_string(node->x) + " y=" +
                    std::to_string(node->y) + ": only layers are placed, stacks lie at 0, 0");
    }
    node->isolated = isolation == "isolate" || node->opacity < 1 || node->op != "svg:src-over";
    open_.push_back(Open::Stack);
    stacks_.push_back(node);
}

bool StackReader::ReadCoordinate(const DocumentNode& node, std::string_view name,
                                 std::string_view value, int32_t& coordinate) {
    const auto parsed = ParseInt32(value);
    if (parsed.status == NumberStatus::OutOfRange) {
        Fail(OutOfRange(node.Title() + ": " + std::string(name) + "=" + Quoted(value),
                        kInt32Limits));
        return false;
    }
    if (!parsed) {
        Fail(node.Title() + ": " + std::string(name) + "=" + Quoted(value) + " is not an integer");
        return false;
    }
    coordinate = parsed.value;
    return true;
}

bool StackReader::ReadAttribute(DocumentNode& node, std::string_view name, std::string_view value) {
    if (name == "x") return ReadCoordinate(node, name, value, node.x);
    if (name == "y") return ReadCoordinate(node, name, value, node.y);
    if (name == "opacity") {
        const auto parsed = ParseFloat(value);
        if (!parsed || !(parsed.value >= 0 && parsed.value <= 1)) {
            Fail(node.Title() + ": opacity " + Quoted(value) + " is not a number from 0 to 1");
            return false;
        }
        node.opacity = EightBitOpacity(value, parsed.value);
    } else if (name == "visibility") {
        if (value != "visible" && value != "hidden") {
            Fail(node.Title() + ": visibility " + Quoted(value) + " is neither visible nor hidden");
            return false;
        }
        node.hidden = value == "hidden";
    } else if (name == "composite-op") {
        // An op with no mode is the plan's to refuse or to merge otherwise, when it is shown.
        const auto mode = CompositeOpMode(value);
        node.op = value;
        node.mode = mode.value_or(BlendModes_Normal);
        if (!mode) {
            node.unknownMode = "composite-op " + Quoted(value) +
                               " has no blend mode in the library (it takes " + CompositeOpList() +
                               ")";
        }
    }
    // Any other attribute (selected, edit-locked, a program's own) changes nothing merged.
    return true;
}

void StackReader::End() {
    if (foreignDepth_ > 0) {
        --foreignDepth_;
        return;
    }
    if (!failure_.empty() || open_.empty()) return;
    const Open closing = open_.back();
    open_.pop_back();
    if (closing == Open::Stack) {
        std::reverse(stacks_.back()->children.begin(), stacks_.back()->children.end());
        stacks_.pop_back();
    } else if (closing == Open::Image && !sawRoot_) {
        Fail("the image holds no stack");
    }
}

void XMLCALL OnStart(void* reader, const XML_Char* element, const XML_Char** attributes) {
    static_cast<StackReader*>(reader)->Start(element, attributes);
}

void XMLCALL OnEnd(void* reader, const XML_Char*) { static_cast<StackReader*>(reader)->End(); }

// Entities could make a few bytes of stack.xml expand to any size; no document needs them.
void XMLCALL OnEntity(void* reader, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                      const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<StackReader*>(reader)->Fail("stack.xml declares an entity, which is not taken");
}

class Parser {
  public:
    Parser() : parser_(XML_ParserCreateNS("UTF-8", kNamespaceSeparator)) {
        if (parser_ == nullptr) throw std::bad_alloc();
    }
    ~Parser() { XML_ParserFree(parser_); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    XML_Parser Get() const { return parser_; }

  private:
    XML_Parser parser_;
};

Document ReadStack(const Archive& archive) {
    if (!archive.Has("stack.xml")) throw Error(archive.Name(), "no stack.xml in the archive");
    Archive::Entry entry = archive.Open("stack.xml", kMaxStackXmlBytes);
    const Parser parser;
    StackReader reader(parser.Get());
    XML_SetUserData(parser.Get(), &reader);
    XML_SetElementHandler(parser.Get(), OnStart, OnEnd);
    XML_SetEntityDeclHandler(parser.Get(), OnEntity);
    std::string chunk(kXmlChunk, '\0');
    for (bool last = false; !last;) {
        const size_t count = entry.Read(chunk.data(), chunk.size());
        last = count < chunk.size();
        if (XML_Parse(parser.Get(), chunk.data(), static_cast<int>(count), last) ==
            XML_STATUS_ERROR) {
            if (!reader.Failure().empty()) throw Error(archive.Name(), reader.Failure());
            throw Error(archive.Name(),
                        "stack.xml line " + std::to_string(XML_GetCurrentLineNumber(parser.Get())) +
                            ": malformed XML: " + XML_ErrorString(XML_GetErrorCode(parser.Get())));
        }
    }
    if (!reader.Failure().empty()) throw Error(archive.Name(), reader.Failure());
    if (!reader.SawImage()) throw Error(archive.Name(), "stack.xml holds no image");
    return reader.TakeDocument();
}

void CheckMimetype(const Archive& archive) {
    if (!archive.Has("mimetype")) {
        throw Error(archive.Name(), "no mimetype entry: not an OpenRaster document");
    }
    const std::string mimetype = archive.Open("mimetype", kMaxMimetypeBytes).ReadAll();
    if (mimetype != kMimetype) {
        const bool printable = std::all_of(mimetype.begin(), mimetype.end(),
                                           [](char c) { return c >= ' ' && c <= '~'; });
        throw Error(archive.Name(), "the mimetype is " +
                                        (printable ? Quoted(mimetype) : "not text") + ", not " +
                                        Quoted(kMimetype) + ": not an OpenRaster document");
    }
}

// A layer's PNG, decoded when the merge first asks for it and then kept for the other layers
// that name it. The last of them to read it is handed the pixels alone, so that a PNG named once
// is its layer's to change (and a read past the last decodes again). Layers are read on several
// threads at once: libzip reads one archive from one thread at a time, so every call into the
// archive is made under the lock its PNGs share, and the decoding itself runs outside it.
class EntryPixels : public PixelSource {
  public:
    EntryPixels(const Archive& archive, std::string src, std::shared_ptr<std::mutex> archiveLock)
        : archive_(archive), src_(std::move(src)), archiveLock_(std::move(archiveLock)) {}

    // One more layer names this PNG.
    void AddReader() { ++unread_; }

    std::shared_ptr<Image> Read() const override {
        // One decode of this PNG however many of its layers ask at once.
        const std::lock_guard held(mutex_);
        std::shared_ptr<Image> image = image_;
        if (image == nullptr) image = std::make_shared<Image>(Decode());
        if (unread_ > 0) --unread_;
        image_ = unread_ > 0 ? image : nullptr;
        return image;
    }

    // The PNG's size from its header alone.
    void ReadSize(DocumentNode& node) const {
        const std::lock_guard archive(*archiveLock_);
        Archive::Entry entry = archive_.Open(src_, kMaxLayerPngBytes);
        const PngSize size = ReadPngSize(Stream(entry), Subject());
        node.width = size.width;
        node.height = size.height;
    }

  private:
    static PngStream Stream(Archive::Entry& entry) {
        return {entry.Size(), [&entry](void* out, size_t count) { return entry.Read(out, count); }};
    }
    std::string Subject() const { return archive_.Name() + ": " + Printable(src_); }

    Image Decode() const {
        std::mutex& lock = *archiveLock_;
        std::unique_lock opening(lock);
        std::optional<Archive::Entry> entry = archive_.Open(src_, kMaxLayerPngBytes);
        opening.unlock();
        const PngStream stream{entry->Size(), [&](void* out, size_t count) {
                                   const std::lock_guard reading(lock);
                                   return entry->Read(out, count);
                               }};
        const auto closeUnderLock = [&] {
            const std::lock_guard closing(lock);
            entry.reset();
        };
        try {
            Image image = DecodePng(stream, Subject());
            closeUnderLock();
            return image;
        } catch (...) {
            closeUnderLock();
            throw;
        }
    }

    const Archive& archive_;
    std::string src_;
    std::shared_ptr<std::mutex> archiveLock_;
    mutable std::mutex mutex_;
    mutable std::shared_ptr<Image> image_;
    mutable int unread_ = 0;  // layers naming this PNG that have not read it yet
};

using LayerPngs = std::map<std::string, std::shared_ptr<EntryPixels>>;

void ReadLayers(const Archive& archive, DocumentNode& node, LayerPngs& pngs,
                const std::shared_ptr<std::mutex>& lock) {
    if (node.kind == DocumentNode::Kind::Stack) {
        for (DocumentNode& child : node.children) ReadLayers(archive, child, pngs, lock);
        return;
    }
    if (!archive.Has(node.src)) {
        throw Error(archive.Name(), "stack.xml line " + std::to_string(node.line) + ": " +
                                        node.Title() + ": its src " + Quoted(node.src) +
                                        " is not in the archive");
    }
    auto& pixels = pngs[node.src];
    if (pixels == nullptr) pixels = std::make_shared<EntryPixels>(archive, node.src, lock);
    pixels->AddReader();
    pixels->ReadSize(node);
    node.pixels = pixels;
}

}  // namespace

std::optional<BlendModes> CompositeOpMode(std::string_view op) {
    for (const CompositeOp& known : kCompositeOps) {
        if (known.op == op) return known.mode;
    }
    return std::nullopt;
}

std::string CompositeOpList() {
    std::string list;
    for (const CompositeOp& known : kCompositeOps) {
        if (!list.empty()) list += ", ";
        list += std::string(known.op) + " " + std::string(kBlendModeNames[known.mode]);
    }
    return list;
}

Document ReadDocument(const Archive& archive) {
    CheckMimetype(archive);
    Document document = ReadStack(archive);
    document.format = "OpenRaster";
    LayerPngs pngs;
    ReadLayers(archive, document.root, pngs, std::make_shared<std::mutex>());
    return document;
}

}  // namespace pixcomp::documents

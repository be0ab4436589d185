#include <pixcomp/documents/BlendModeNames.h>
#include <pixcomp/documents/Flatten.h>
#include <pixcomp/documents/Messages.h>

#include <algorithm>
#include <charconv>
#include <deque>

namespace pixcomp::documents {
namespace {

// The part of a layer's PNG inside the image: its first column and row, and where it goes in the
// merge's coordinates.
struct Clip {
    int32_t column = 0;
    int32_t row = 0;
    RectInt rect{};
};

std::optional<Clip> ClipToImage(const DocumentNode& layer, const Document& document) {
    const int64_t left = std::max<int64_t>(layer.x, 0);
    const int64_t right = std::min<int64_t>(int64_t{layer.x} + layer.image->width, document.width);
    const int64_t top = std::max<int64_t>(layer.y, 0);
    const int64_t bottom =
        std::min<int64_t>(int64_t{layer.y} + layer.image->height, document.height);
    if (left >= right || top >= bottom) return std::nullopt;
    // The image row `bottom - 1` (counted down from the top) is the merge's y = height - bottom.
    return Clip{static_cast<int32_t>(left - layer.x), static_cast<int32_t>(top - layer.y),
                RectInt{static_cast<int32_t>(left), static_cast<int32_t>(document.height - bottom),
                        static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)}};
}

Image Crop(const Image& image, const Clip& clip) {
    Image part;
    part.width = clip.rect.width;
    part.height = clip.rect.height;
    part.pixels.reserve(size_t(part.width) * size_t(part.height));
    for (int32_t row = clip.row; row < clip.row + part.height; ++row) {
        const Color32* first = &image.At(clip.column, row);
        part.pixels.insert(part.pixels.end(), first, first + part.width);
    }
    return part;
}

class Flattener {
  public:
    Flattener(const Routines& library, Document& document, std::string subject)
        : library_(library), document_(document), subject_(std::move(subject)) {}

    // The layers `stack` gives its parent, bottom first.
    void Collect(DocumentNode& stack, std::vector<Layer>& layers) {
        for (DocumentNode& child : stack.children) {
            if (child.hidden) continue;
            if (child.kind == DocumentNode::Kind::Layer) {
                AddLayer(child, layers);
            } else if (!child.isolated) {
                Collect(child, layers);
            } else {
                AddIsolated(child, layers);
            }
        }
    }

    // The image merged from `layers` onto a canvas of exactly its own rectangle.
    Canvas MergeImage(const std::vector<Layer>& layers) {
        const RectInt image{0, 0, document_.width, document_.height};
        return MergeLayers(library_, layers, {image}, subject_);
    }

    void ApplyOpacity(const DocumentNode& node, Image& image) {
        if (node.opacity == 1) return;  // alpha x 1 is alpha: nothing changes
        LibraryCall(Name(node), [&] { library_.AddOpacity(image, node.opacity); });
    }

  private:
    std::string Name(const DocumentNode& node) const { return subject_ + ": " + node.Title(); }

    void AddLayer(DocumentNode& node, std::vector<Layer>& layers) {
        const auto clip = ClipToImage(node, document_);
        if (!clip) return;
        const Image* image = node.image.get();
        const bool whole = clip->rect.width == image->width && clip->rect.height == image->height;
        // Pixels that no other layer names are this layer's alone to fade; a PNG that several
        // layers name keeps its pixels for the others.
        if (whole && node.opacity != 1 && node.image.use_count() == 1) {
            ApplyOpacity(node, *node.image);
        } else if (!whole || node.opacity != 1) {
            image = &owned_.emplace_back(Crop(*image, *clip));
            ApplyOpacity(node, owned_.back());
        }
        layers.push_back({Name(node), image, clip->rect.x, clip->rect.y, node.mode});
    }

    void AddIsolated(DocumentNode& stack, std::vector<Layer>& layers) {
        std::vector<Layer> inner;
        Collect(stack, inner);
        if (inner.empty()) return;
        Canvas merged = MergeLayers(library_, inner, {}, Name(stack));
        Image& image = owned_.emplace_back(std::move(merged.image));
        ApplyOpacity(stack, image);
        layers.push_back({Name(stack), &image, merged.rect.x, merged.rect.y, stack.mode});
    }

    const Routines& library_;
    Document& document_;
    std::string subject_;
    std::deque<Image> owned_;  // cropped and faded layers, merged stacks: stable addresses
};

// ---- Listing ------------------------------------------------------------------------------------

std::string Number(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string RectText(const RectInt& rect) {
    return "x=" + std::to_string(rect.x) + " y=" + std::to_string(rect.y) +
           " width=" + std::to_string(rect.width) + " height=" + std::to_string(rect.height);
}

class Lister {
  public:
    explicit Lister(const Document& document) : document_(document) {}

    // Lists `stack`'s children at `depth`, and returns the rectangle their merged layers cover.
    std::optional<RectInt> ListChildren(const DocumentNode& stack, int depth, bool shown) {
        std::optional<RectInt> covered;
        for (const DocumentNode& child : stack.children) {
            const std::optional<RectInt> rect = ListNode(child, depth, shown && !child.hidden);
            if (rect && shown && !child.hidden) covered = Union(covered, *rect);
        }
        return covered;
    }

    std::string Text() const { return text_; }
    int Layers() const { return layers_; }

  private:
    static RectInt Union(const std::optional<RectInt>& a, const RectInt& b) {
        if (!a) return b;
        const int32_t left = std::min(a->x, b.x), bottom = std::min(a->y, b.y);
        const int32_t right = std::max(a->x + a->width, b.x + b.width);
        const int32_t top = std::max(a->y + a->height, b.y + b.height);
        return {left, bottom, right - left, top - bottom};
    }

    std::optional<RectInt> ListNode(const DocumentNode& node, int depth, bool shown) {
        std::optional<RectInt> rect;
        std::string children;
        if (node.kind == DocumentNode::Kind::Layer) {
            ++layers_;
            if (const auto clip = ClipToImage(node, document_)) rect = clip->rect;
        } else {
            std::swap(children, text_);
            rect = ListChildren(node, depth + 1, shown);
            std::swap(children, text_);
        }
        std::string line(size_t(2 * depth), ' ');
        line += node.Title();
        if (node.kind == DocumentNode::Kind::Layer) line += " (" + Printable(node.src) + ")";
        line += ": " +
                (rect ? RectText(*rect)
                      : std::string(node.kind == DocumentNode::Kind::Layer ? "outside the image"
                                                                           : "nothing to merge"));
        if (node.kind == DocumentNode::Kind::Stack) {
            line += node.isolated ? ", isolated" : ", passes through";
        }
        line +=
            ", " + BlendModeName(node.mode) + " (" + node.op + "), opacity " + Number(node.opacity);
        if (node.hidden) line += ", hidden";
        text_ += line + "\n" + children;
        return rect;
    }

    const Document& document_;
    std::string text_;
    int layers_ = 0;
};

}  // namespace

Canvas FlattenDocument(const Routines& library, Document& document, const std::string& subject) {
    Flattener flattener(library, document, subject);
    std::vector<Layer> layers;
    if (!document.root.hidden) flattener.Collect(document.root, layers);
    Canvas canvas = flattener.MergeImage(layers);
    flattener.ApplyOpacity(document.root, canvas.image);
    return canvas;
}

std::string ListDocument(const Document& document, const std::string& name) {
    Lister lister(document);
    lister.ListChildren(document.root, 0, !document.root.hidden);
    std::string text = name + ": " + std::to_string(document.width) + " x " +
                       std::to_string(document.height) + ", " + std::to_string(lister.Layers()) +
                       " layers, bottom first; x, y as merge --at takes them (the bottom-left " +
                       "pixel, y up from the image's bottom row)";
    if (document.root.hidden || document.root.opacity != 1) {
        text += "; the whole image: opacity " + Number(document.root.opacity) +
                (document.root.hidden ? ", hidden" : "");
    }
    return text + "\n" + lister.Text();
}

}  // namespace pixcomp::documents

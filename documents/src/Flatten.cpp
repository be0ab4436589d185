#include <malloc.h>
#include <pixcomp/documents/BlendModeNames.h>
#include <pixcomp/documents/Error.h>
#include <pixcomp/documents/Flatten.h>
#include <pixcomp/documents/Messages.h>
#include <pixcomp/documents/Png.h>
#include <pixcomp/documents/Workers.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <span>

namespace pixcomp::documents {
namespace {

// The part of `layer` inside the image, in the document's coordinates (y down).
std::optional<RectInt> CoveredPart(const DocumentNode& layer, const Document& document) {
    const int64_t left = std::max<int64_t>(layer.x, 0);
    const int64_t right = std::min<int64_t>(int64_t{layer.x} + layer.width, document.width);
    const int64_t top = std::max<int64_t>(layer.y, 0);
    const int64_t bottom = std::min<int64_t>(int64_t{layer.y} + layer.height, document.height);
    if (left >= right || top >= bottom) return std::nullopt;
    return RectInt{static_cast<int32_t>(left), static_cast<int32_t>(top),
                   static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
}

// The covered part as the merge takes it: the image row `bottom - 1` (counted down from the
// top) is the merge's y = height - bottom.
Clip ClipOf(const DocumentNode& layer, const RectInt& part, const Document& document) {
    return {part.x - layer.x, part.y - layer.y,
            RectInt{part.x, document.height - (part.y + part.height), part.width, part.height}};
}

RectInt Union(const std::optional<RectInt>& a, const RectInt& b) {
    if (!a) return b;
    const int32_t left = std::min(a->x, b.x), top = std::min(a->y, b.y);
    const int32_t right = std::max(a->x + a->width, b.x + b.width);
    const int32_t bottom = std::max(a->y + a->height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

// "stack.xml line 3: layer 'ink': ", where a message about `node` starts.
std::string Where(const DocumentNode& node) {
    return (node.line > 0 ? "stack.xml line " + std::to_string(node.line) + ": " : "") +
           node.Title() + ": ";
}

class Planner {
  public:
    Planner(Plan& plan, UnknownModes unknown) : plan_(plan), unknown_(unknown) {}

    // Plans `stack`'s children into `out`, and returns the part of the image they cover.
    std::optional<RectInt> PlanChildren(const DocumentNode& stack, int depth, bool shown,
                                        std::vector<PlannedLayer>& out) {
        std::optional<RectInt> covered;
        const auto& children = stack.children;
        for (size_t i = 0; i < children.size(); ++i) {
            const DocumentNode& child = children[i];
            size_t end = i + 1;
            while (end < children.size() && children[end].clipped) ++end;
            std::optional<RectInt> part;
            if (child.clipped) {
                // Clipped with no layer below it in its stack: nothing to clip to.
                for (size_t j = i; j < end; ++j) {
                    PlanUnclippable(children[j], depth, shown,
                                    "clipped, with no layer below it in its group to clip to");
                }
                i = end - 1;
                continue;
            }
            if (end > i + 1 && child.kind != DocumentNode::Kind::Layer) {
                part = PlanNode(child, depth, shown && !child.hidden, out);
                for (size_t j = i + 1; j < end; ++j) {
                    PlanUnclippable(children[j], depth, shown,
                                    "clipped to a group, which the merge does not do");
                }
                i = end - 1;
            } else if (end > i + 1) {
                part = PlanClippingRun(children, i, end, depth, shown, out);
                i = end - 1;
            } else {
                part = PlanNode(child, depth, shown && !child.hidden, out);
            }
            if (part && shown && !child.hidden) covered = Union(covered, *part);
        }
        return covered;
    }

  private:
    // A clipped layer the merge cannot clip: listed, and refused when it is shown.
    void PlanUnclippable(const DocumentNode& node, int depth, bool shown,
                         const std::string& reason) {
        const size_t index = plan_.entries.size();
        std::vector<PlannedLayer> dropped;
        PlanNode(node, depth, shown && !node.hidden, dropped);
        PlanEntry& entry = plan_.entries[index];
        if (shown && !node.hidden && entry.refusal.empty()) Refuse(node, entry, reason);
    }

    // The base children[first] and the layers clipped to it, up to `end`: hidden with the base.
    std::optional<RectInt> PlanClippingRun(const std::vector<DocumentNode>& children, size_t first,
                                           size_t end, int depth, bool shown,
                                           std::vector<PlannedLayer>& out) {
        const DocumentNode& base = children[first];
        const bool baseShown = shown && !base.hidden;
        std::vector<PlannedLayer> run;
        const std::optional<RectInt> covered = PlanNode(base, depth, baseShown, run);
        PlannedLayer planned{&base, run.empty() ? base.mode : run.front().mode, {}, {}, true};
        if (!run.empty()) {
            planned.clip = run.front().clip;
            run.front().mode = BlendModes_Normal;
        }
        for (size_t j = first + 1; j < end; ++j) {
            const DocumentNode& layer = children[j];
            std::vector<PlannedLayer> one;
            PlanNode(layer, depth, baseShown && !layer.hidden, one);
            if (one.empty() || !covered) continue;
            // Cut to the base's rectangle: nothing of it shows outside the base.
            const std::optional<RectInt> part =
                Intersection(*plan_.entries.back().covered, *covered);
            if (!part) continue;
            one.front().clip = ClipOf(layer, *part, *plan_.document);
            run.push_back(std::move(one.front()));
        }
        if (!run.empty() && run.front().node == &base) {
            planned.inner = std::move(run);
            out.push_back(std::move(planned));
        }
        return covered;
    }

    static std::optional<RectInt> Intersection(const RectInt& a, const RectInt& b) {
        const int32_t left = std::max(a.x, b.x), top = std::max(a.y, b.y);
        const int32_t right = std::min(a.x + a.width, b.x + b.width);
        const int32_t bottom = std::min(a.y + a.height, b.y + b.height);
        if (left >= right || top >= bottom) return std::nullopt;
        return RectInt{left, top, right - left, bottom - top};
    }

    std::optional<RectInt> PlanNode(const DocumentNode& node, int depth, bool shown,
                                    std::vector<PlannedLayer>& out) {
        const size_t index = plan_.entries.size();
        plan_.entries.push_back({&node, depth, !shown, std::nullopt, "", ""});
        PlannedLayer planned{&node, node.mode, {}, {}, false};
        const bool merged = shown && Judge(node, plan_.entries[index], planned.mode);
        std::optional<RectInt> covered;
        if (node.kind == DocumentNode::Kind::Layer) {
            ++plan_.layerCount;
            covered = CoveredPart(node, *plan_.document);
            if (merged && covered) {
                planned.clip = ClipOf(node, *covered, *plan_.document);
                out.push_back(std::move(planned));
            }
        } else if (node.isolated) {
            covered = PlanChildren(node, depth + 1, shown, planned.inner);
            if (merged && !planned.inner.empty()) out.push_back(std::move(planned));
        } else {
            std::vector<PlannedLayer> through;
            covered = PlanChildren(node, depth + 1, shown, through);
            if (merged) std::move(through.begin(), through.end(), std::back_inserter(out));
        }
        plan_.entries[index].covered = covered;
        return merged ? covered : std::nullopt;
    }

    // Whether a shown node is merged, and with which mode; notes its refusal or warning.
    bool Judge(const DocumentNode& node, PlanEntry& entry, BlendModes& mode) {
        if (!node.refusal.empty()) return Refuse(node, entry, node.refusal);
        if (node.unknownMode.empty()) return true;
        if (unknown_ == UnknownModes::Refuse) return Refuse(node, entry, node.unknownMode);
        const bool asNormal = unknown_ == UnknownModes::AsNormal;
        entry.warning = asNormal ? "merged as Normal" : "left out";
        plan_.warnings.push_back(plan_.name + ": " + Where(node) + node.unknownMode + ": " +
                                 entry.warning);
        mode = BlendModes_Normal;
        return asNormal;
    }

    bool Refuse(const DocumentNode& node, PlanEntry& entry, const std::string& reason) {
        entry.refusal = reason;
        if (plan_.refusal.empty()) plan_.refusal = Where(node) + reason;
        return false;
    }

    Plan& plan_;
    UnknownModes unknown_;
};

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

// The layers clipped to a clipping run's base, which comes first in its inner layers.
std::span<const PlannedLayer> ClippedLayers(const PlannedLayer& run) {
    return std::span<const PlannedLayer>(run.inner).subspan(1);
}

// The plan's layers read in the order its run takes them, by `jobs` threads a few ahead of the
// one taken, so that the layers decode at once and beside the merges of isolated stacks. A read's
// failure comes back where the run takes that layer, so the first failure in document order is
// the one told, as when the layers are read one after another (jobs 1 reads each as it is taken).
class LayerReads {
  public:
    LayerReads(std::span<const PlannedLayer> planned, int jobs)
        : work_(std::make_unique<OrderedWork<std::shared_ptr<Image>>>(jobs, AheadFor(jobs))) {
        Collect(planned);
        Submit();
    }

    std::shared_ptr<Image> Take(const DocumentNode& node) {
        // The run takes its layers in the order collected; any other layer is read here.
        if (taken_ == order_.size() || order_[taken_] != &node) return node.pixels->Read();
        ++taken_;
        std::shared_ptr<Image> image = work_->Take();
        Submit();
        if (taken_ == order_.size()) Finish();
        return image;
    }

  private:
    // The layers in the order Runner::Inputs takes them: a clipping run's base before the layers
    // clipped to it, a stack's layers where the stack stands.
    void Collect(std::span<const PlannedLayer> planned) {
        for (const PlannedLayer& item : planned) {
            if (item.clipping) {
                order_.push_back(item.node);
                Collect(ClippedLayers(item));
            } else if (item.node->kind == DocumentNode::Kind::Layer) {
                order_.push_back(item.node);
            } else {
                Collect(item.inner);
            }
        }
    }

    void Submit() {
        for (; submitted_ < order_.size() && !work_->Full(); ++submitted_) {
            const DocumentNode* node = order_[submitted_];
            work_->Submit([node] { return node->pixels->Read(); });
        }
    }

    // Every layer is read: the threads end, and the buffers they and this thread decoded with go
    // back to the system before the merge adds its canvas beside the layers.
    void Finish() {
        work_.reset();
        ReleaseDecodeBuffers();
        malloc_trim(0);
    }

    std::vector<const DocumentNode*> order_;
    size_t submitted_ = 0;
    size_t taken_ = 0;
    std::unique_ptr<OrderedWork<std::shared_ptr<Image>>> work_;
};

class Runner {
  public:
    Runner(const Routines& library, const Plan& plan, std::string subject, int jobs)
        : library_(library), plan_(plan), subject_(std::move(subject)), reads_(plan.layers, jobs) {}

    std::vector<Layer> Inputs(std::span<const PlannedLayer> planned) {
        std::vector<Layer> layers;
        for (const PlannedLayer& item : planned) {
            if (item.clipping) {
                AddClippingRun(item, layers);
            } else if (item.node->kind == DocumentNode::Kind::Layer) {
                AddLayer(item, layers);
            } else {
                AddIsolated(item, layers);
            }
        }
        return layers;
    }

    // The image merged from `layers` onto a canvas of exactly its own rectangle.
    Canvas MergeImage(const std::vector<Layer>& layers) {
        const RectInt image{0, 0, plan_.document->width, plan_.document->height};
        return MergeLayers(library_, layers, {image}, subject_);
    }

    void ApplyOpacity(const DocumentNode& node, float opacity, Image& image) {
        if (opacity == 1) return;  // alpha x 1 is alpha: nothing changes
        LibraryCall(Name(node), [&] { library_.AddOpacity(image, opacity); });
    }

  private:
    std::string Name(const DocumentNode& node) const { return subject_ + ": " + node.Title(); }

    // The layer's pixels as read, held until the merge is done.
    const std::shared_ptr<Image>& Pixels(const DocumentNode& node) {
        std::shared_ptr<Image> image = reads_.Take(node);
        if (image->width != node.width || image->height != node.height) {
            throw Error(plan_.name,
                        node.Title() + ": its pixels are " + std::to_string(image->width) + " x " +
                            std::to_string(image->height) + ", its header says " +
                            std::to_string(node.width) + " x " + std::to_string(node.height));
        }
        return held_.emplace_back(std::move(image));
    }

    void AddLayer(const PlannedLayer& item, std::vector<Layer>& layers) {
        const DocumentNode& node = *item.node;
        const Clip& clip = item.clip;
        const std::shared_ptr<Image>& read = Pixels(node);
        const bool whole = clip.rect.width == read->width && clip.rect.height == read->height;
        const bool faded = node.opacity != 1 || node.fill != 1;
        // Pixels that no other layer holds are this layer's alone to fade in place, so that a
        // faded layer does not cost its size twice; a PNG that several layers name keeps its
        // pixels for the others, and a layer the image cuts is copied to the part inside.
        Image* image = read.get();
        if (!whole || (faded && read.use_count() > 1)) {
            image = &owned_.emplace_back(Crop(*read, clip));
        }
        ApplyOpacity(node, node.opacity, *image);
        ApplyOpacity(node, node.fill, *image);
        layers.push_back({Name(node), image, clip.rect.x, clip.rect.y, item.mode});
    }

    // The base (with its fill opacity, not its opacity) and its clipped layers merged onto the
    // base's rectangle; every pixel then takes the base's alpha (a pixel where the base is
    // transparent is cleared), and the run is faded by the base's opacity and placed with its
    // mode.
    void AddClippingRun(const PlannedLayer& item, std::vector<Layer>& layers) {
        const DocumentNode& base = *item.node;
        Image& baseImage = owned_.emplace_back(Crop(*Pixels(base), item.clip));
        ApplyOpacity(base, base.fill, baseImage);
        std::vector<Layer> inner = {
            {Name(base), &baseImage, item.clip.rect.x, item.clip.rect.y, BlendModes_Normal}};
        const std::vector<Layer> above = Inputs(ClippedLayers(item));
        inner.insert(inner.end(), above.begin(), above.end());
        Canvas merged = MergeLayers(library_, inner, {item.clip.rect}, Name(base));
        for (size_t i = 0; i < merged.image.pixels.size(); ++i) {
            Color32& pixel = merged.image.pixels[i];
            pixel.a = baseImage.pixels[i].a;
            if (pixel.a == 0) pixel = Color32{0, 0, 0, 0};
        }
        Image& image = owned_.emplace_back(std::move(merged.image));
        ApplyOpacity(base, base.opacity, image);
        layers.push_back({Name(base), &image, merged.rect.x, merged.rect.y, item.mode});
    }

    void AddIsolated(const PlannedLayer& item, std::vector<Layer>& layers) {
        const std::vector<Layer> inner = Inputs(item.inner);
        Canvas merged = MergeLayers(library_, inner, {}, Name(*item.node));
        Image& image = owned_.emplace_back(std::move(merged.image));
        ApplyOpacity(*item.node, item.node->opacity, image);
        layers.push_back({Name(*item.node), &image, merged.rect.x, merged.rect.y, item.mode});
    }

    const Routines& library_;
    const Plan& plan_;
    std::string subject_;
    LayerReads reads_;
    std::deque<std::shared_ptr<Image>> held_;  // the layers' pixels, as read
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

RectInt OwnRect(const DocumentNode& node) { return {node.x, node.y, node.width, node.height}; }

std::string EntryLine(const PlanEntry& entry, const std::string& groupWord) {
    const DocumentNode& node = *entry.node;
    const bool layer = node.kind == DocumentNode::Kind::Layer;
    std::string line(size_t(2 * entry.depth), ' ');
    line += node.Title();
    if (layer && !node.src.empty()) line += " (" + Printable(node.src) + ")";
    line += ": ";
    if (layer) {
        line += RectText(OwnRect(node));
        if (!entry.covered) line += ", outside the image";
    } else {
        line += entry.covered ? RectText(*entry.covered) : std::string("nothing to merge");
        line += node.isolated ? ", isolated" : ", passes through";
    }
    line += ", " + (node.unknownMode.empty() ? BlendModeName(node.mode) : std::string("no mode")) +
            " (" + Printable(node.op) + "), opacity " + Number(node.opacity);
    if (node.fill != 1) line += ", fill opacity " + Number(node.fill) + " (after the opacity)";
    if (node.clipped) line += ", clipped (keeps the alpha of the layer it clips to)";
    if (entry.hidden) line += node.hidden ? ", hidden" : ", hidden (in a hidden " + groupWord + ")";
    for (const std::string& feature : node.features) line += ", " + feature;
    if (!entry.warning.empty()) line += ", " + entry.warning;
    if (!entry.refusal.empty()) line += "; refused: " + entry.refusal;
    return line;
}

std::string Json(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string JsonRect(const RectInt& rect) {
    return "{\"x\": " + std::to_string(rect.x) + ", \"y\": " + std::to_string(rect.y) +
           ", \"width\": " + std::to_string(rect.width) +
           ", \"height\": " + std::to_string(rect.height) + "}";
}

std::string JsonEntry(const PlanEntry& entry) {
    const DocumentNode& node = *entry.node;
    const bool layer = node.kind == DocumentNode::Kind::Layer;
    std::string json = "{\"kind\": " + Json(layer ? "layer" : node.groupWord) +
                       ", \"name\": " + Json(node.name) +
                       ", \"depth\": " + std::to_string(entry.depth);
    if (layer) json += ", \"src\": " + Json(node.src) + ", \"rect\": " + JsonRect(OwnRect(node));
    json += ", \"covered\": " + (entry.covered ? JsonRect(*entry.covered) : "null");
    if (!layer) json += std::string(", \"isolated\": ") + (node.isolated ? "true" : "false");
    json += ", \"mode\": " +
            (node.unknownMode.empty() ? Json(BlendModeName(node.mode)) : std::string("null")) +
            ", \"op\": " + Json(node.op) + ", \"opacity\": " + Number(node.opacity) +
            ", \"fill\": " + Number(node.fill) +
            ", \"clipped\": " + (node.clipped ? "true" : "false") +
            ", \"hidden\": " + (entry.hidden ? "true" : "false") + ", \"features\": [";
    for (size_t i = 0; i < node.features.size(); ++i) {
        json += (i == 0 ? "" : ", ") + Json(node.features[i]);
    }
    json += "], \"refusal\": " + (entry.refusal.empty() ? "null" : Json(entry.refusal)) +
            ", \"warning\": " + (entry.warning.empty() ? "null" : Json(entry.warning)) + "}";
    return json;
}

}  // namespace

Plan PlanDocument(const Document& document, const std::string& name, UnknownModes unknown) {
    Plan plan;
    plan.document = &document;
    plan.name = name;
    Planner(plan, unknown).PlanChildren(document.root, 0, !document.root.hidden, plan.layers);
    return plan;
}

Canvas RunPlan(const Routines& library, const Plan& plan, const std::string& subject, int jobs) {
    if (!plan.refusal.empty()) throw Error(plan.name, plan.refusal);
    Runner runner(library, plan, subject, jobs);
    Canvas canvas = runner.MergeImage(runner.Inputs(plan.layers));
    runner.ApplyOpacity(plan.document->root, plan.document->root.opacity, canvas.image);
    return canvas;
}

std::string ListPlan(const Plan& plan) {
    const Document& document = *plan.document;
    std::string text = plan.name + ": " + document.format + ", " + std::to_string(document.width) +
                       " x " + std::to_string(document.height) + ", " +
                       std::to_string(plan.layerCount) +
                       " layers, bottom first; x, y are the top-left pixel, y down from the "
                       "image's top row";
    if (document.root.hidden || document.root.opacity != 1) {
        text += "; the whole image: opacity " + Number(document.root.opacity) +
                (document.root.hidden ? ", hidden" : "");
    }
    text += "\n";
    for (const PlanEntry& entry : plan.entries) {
        text += EntryLine(entry, document.root.groupWord) + "\n";
    }
    return text;
}

std::string ListPlanJson(const Plan& plan) {
    const Document& document = *plan.document;
    std::string json = "{\"document\": " + Json(plan.name) +
                       ", \"format\": " + Json(document.format) +
                       ", \"width\": " + std::to_string(document.width) +
                       ", \"height\": " + std::to_string(document.height) +
                       ", \"opacity\": " + Number(document.root.opacity) +
                       ", \"hidden\": " + (document.root.hidden ? "true" : "false") +
                       ", \"refusal\": " + (plan.refusal.empty() ? "null" : Json(plan.refusal)) +
                       ", \"layers\": [";
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        json += (i == 0 ? "\n  " : ",\n  ") + JsonEntry(plan.entries[i]);
    }
    return json + "\n]}\n";
}

}  // namespace pixcomp::documents

/*
 * Turns documents into Python values, either as a tree of nested dicts or as one flattened image.
 * Both routes open the file first; the tree route then decodes each layer as it walks, while the
 * flatten route plans and runs the merge. The slow native work happens with the GIL released, and
 * Python objects are built only while it is held.
 */
#include "Documents.h"

#include <pixcomp/documents/Documents.h>
#include <pixcomp/documents/BlendModeNames.h>
#include <pixcomp/documents/Flatten.h>
#include <pixcomp/documents/Numbers.h>
#include <pixcomp/host/production.h>

#include "Arrays.h"

namespace pixcomp::python {
namespace py = pybind11;
using namespace documents;

std::vector<std::string> ModeNames() { return {kBlendModeNames.begin(), kBlendModeNames.end()}; }

std::optional<BlendModes> ModeFromText(std::string_view text) { return ParseBlendMode(text); }

std::optional<std::pair<int32_t, int32_t>> PointFromText(std::string_view text) {
    const auto parsed = ParsePoint(text);
    if (!parsed) return std::nullopt;
    return parsed.value;
}

namespace {

std::unique_ptr<OpenedDocument> Open(const std::string& path) {
    py::gil_scoped_release released;
    return OpenDocument(path);
}

// Recurses through stacks, so nesting in the result mirrors the document. A refusal is reported
// here as an entry, whereas flattening throws when its plan has one.
py::dict NodeDict(const DocumentNode& node) {
    py::dict dict;
    const bool layer = node.kind == DocumentNode::Kind::Layer;
    dict["kind"] = layer ? "layer" : "stack";
    dict["name"] = node.name;
    dict["mode"] = node.mode;
    dict["op"] = node.op;
    dict["opacity"] = node.opacity;
    dict["hidden"] = node.hidden;
    dict["refusal"] = node.refusal;
    if (layer) {
        dict["x"] = node.x;
        dict["y"] = node.y;
        dict["src"] = node.src;
        // Declared outside the block so that the image outlives it; the GIL is held again before
        // the array is made.
        std::shared_ptr<const Image> image;
        {
            py::gil_scoped_release released;
            image = node.pixels->Read();
        }
        // Shared by the layers that name one PNG: read-only.
        const Image& pixels = *image;
        // The reference taken above names the Image itself, not the pointer, so it stays valid
        // when the shared pointer moves into the capsule.
        dict["image"] = HeldImageArray(std::move(image), pixels.width, pixels.height,
                                       pixels.pixels.data(), false);
    } else {
        dict["isolated"] = node.isolated;
        py::list children;
        for (const DocumentNode& child : node.children) children.append(NodeDict(child));
        dict["children"] = children;
    }
    return dict;
}

}  // namespace

py::dict ReadDocumentTree(const std::string& path) {
    const auto opened = Open(path);
    const Document& document = opened->Get();
    py::dict tree;
    tree["width"] = document.width;
    tree["height"] = document.height;
    tree["root"] = NodeDict(document.root);
    return tree;
}

py::tuple FlattenDocumentFile(const Library& library, const std::string& path) {
    Canvas canvas;
    {
        // If anything below throws, unwinding takes the GIL back before the exception reaches
        // Python.
        py::gil_scoped_release released;
        const auto opened = OpenDocument(path);
        const Plan plan = PlanDocument(opened->Get(), path);
        // Checked before running, so a refused plan never reaches RunPlan.
        if (!plan.refusal.empty()) throw Error(path, plan.refusal);
        canvas = RunPlan(library, plan, path);
    }
    const RectInt rect = canvas.rect;
    // Taken before the move, since canvas.image must not be read for its pixels afterwards. This
    // relies on the move handing over the same buffer.
    const Color32* pixels = canvas.image.pixels.data();
    auto image = HeldImageArray(std::move(canvas.image), rect.width, rect.height, pixels, true);
    // The rectangle puts width first and the array height first: 30 wide by 20 high gives (x, y,
    // 30, 20) beside shape (20, 30, 4).
    return py::make_tuple(py::make_tuple(rect.x, rect.y, rect.width, rect.height), image);
}

}  // namespace pixcomp::python

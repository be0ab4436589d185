// The documents' Photoshop reader on any bytes: it either reads a document whose every node
// meets the reader's own rules, plans and lists it, and decodes every layer's pixels to exactly
// its rectangle, or refuses it with a one-line Error. libFuzzer's memory limits, set by
// scripts/fuzz.sh to the tool's, catch an allocation past what it may hold.
#include <pixcomp/documents/Error.h>
#include <pixcomp/documents/Flatten.h>
#include <pixcomp/documents/Photoshop.h>

#include <cstdint>
#include <string>

#include "Require.h"

namespace pixcomp::fuzz {
namespace {

using documents::Document;
using documents::DocumentNode;

void CheckNode(const DocumentNode& node, int depth) {
    Require(depth <= documents::kMaxGroupDepth, "groups nested past the limit were read");
    Require(node.opacity >= 0 && node.opacity <= 1 && node.fill >= 0 && node.fill <= 1,
            "an opacity outside 0 to 1 was read");
    const documents::BlendKey* key = documents::FindBlendKey(node.op);
    Require(node.unknownMode.empty() == (node.op == "pass" || (key != nullptr && key->mode)),
            "a blend key read with the wrong mode");
    if (node.kind == DocumentNode::Kind::Stack) {
        Require(node.pixels == nullptr, "a group carries pixels");
        for (const DocumentNode& child : node.children) CheckNode(child, depth + 1);
        return;
    }
    Require(node.children.empty(), "a layer holds children");
    Require(node.pixels != nullptr, "a layer was read without its pixels");
    Require(node.width >= 0 && node.height >= 0 &&
                int64_t{node.width} * node.height <= documents::kMaxPixels,
            "a layer past the pixel limit was read");
    try {
        const auto image = node.pixels->Read();
        Require(image->width == node.width && image->height == node.height &&
                    image->pixels.size() == size_t(node.width) * size_t(node.height),
                "a layer's pixels differ in size from its record");
    } catch (const documents::Error& error) {
        RequireOneLine(error);
    }
}

}  // namespace
}  // namespace pixcomp::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pixcomp::fuzz;
    try {
        const Document document = pixcomp::documents::ReadPhotoshop(data, size, "f.psd");
        Require(document.width > 0 && document.height > 0 &&
                    int64_t{document.width} * document.height <= pixcomp::documents::kMaxPixels,
                "an image past the pixel limit was read");
        CheckNode(document.root, 1);
        const auto plan = pixcomp::documents::PlanDocument(document, "f.psd");
        Require(!pixcomp::documents::ListPlan(plan).empty() &&
                    !pixcomp::documents::ListPlanJson(plan).empty(),
                "a document listed as nothing");
    } catch (const pixcomp::documents::Error& error) {
        RequireOneLine(error);
    }
    return 0;
}

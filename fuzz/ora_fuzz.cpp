// The documents' OpenRaster reader on any archive (the input's bytes) or on any entries (an input
// in the record form of ArchiveRecords.h, zipped here): it either reads a document whose every
// layer meets the reader's own rules and lists it as the merge would take it, or refuses it
// with a one-line Error. libFuzzer's memory limits, set by scripts/fuzz.sh to the tool's,
// catch an allocation past what it may hold.
#include <pixcomp/documents/Error.h>
#include <pixcomp/documents/Flatten.h>
#include <pixcomp/documents/OpenRaster.h>

#include <cstdint>
#include <string>

#include "ArchiveRecords.h"
#include "Require.h"

namespace pixcomp::fuzz {
namespace {

using documents::Document;
using documents::DocumentNode;

void CheckNode(const Document& document, const DocumentNode& node, int depth) {
    Require(depth <= documents::kMaxStackDepth, "stacks nested past the limit were read");
    Require(node.opacity >= 0 && node.opacity <= 1, "an opacity outside 0 to 1 was read");
    Require(documents::CompositeOpMode(node.op).value_or(BlendModes_Normal) == node.mode &&
                documents::CompositeOpMode(node.op).has_value() == node.unknownMode.empty(),
            "a composite-op read as another mode");
    if (node.kind == DocumentNode::Kind::Stack) {
        Require(node.src.empty() && node.pixels == nullptr, "a stack carries a layer's PNG");
        for (const DocumentNode& child : node.children) CheckNode(document, child, depth + 1);
        return;
    }
    Require(node.children.empty(), "a layer holds children");
    Require(!node.src.empty() && node.src.front() != '/', "a src outside the archive was read");
    Require(node.pixels != nullptr, "a layer was read without its PNG");
    Require(int64_t{node.width} * node.height <= documents::kMaxPixels,
            "a layer past the pixel limit was read");
    try {
        const auto image = node.pixels->Read();
        Require(image->width == node.width && image->height == node.height,
                "a layer's pixels differ in size from its header");
        Require(image->pixels.size() == size_t(image->width) * size_t(image->height),
                "a layer holds other than width x height pixels");
    } catch (const documents::Error& error) {
        RequireOneLine(error);
    }
}

void ReadAndList(const std::string& bytes) {
    try {
        const documents::Archive archive =
            documents::Archive::FromBytes(bytes.data(), bytes.size(), "f.ora");
        const Document document = documents::ReadDocument(archive);
        Require(document.width > 0 && document.height > 0, "an image without pixels was read");
        Require(int64_t{document.width} * document.height <= documents::kMaxPixels,
                "an image past the pixel limit was read");
        CheckNode(document, document.root, 1);
        const documents::Plan plan = documents::PlanDocument(document, "f.ora");
        Require(!documents::ListPlan(plan).empty() && !documents::ListPlanJson(plan).empty(),
                "a document listed as nothing");
    } catch (const documents::Error& error) {
        RequireOneLine(error);
    }
}

}  // namespace
}  // namespace pixcomp::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pixcomp::fuzz;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.starts_with(kRecordsMark)) {
        ReadAndList(ZipStored(DecodeRecords(input.substr(kRecordsMark.size()))));
    } else {
        ReadAndList(std::string(input));
    }
    return 0;
}

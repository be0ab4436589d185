// pixcomp_source_outline OUTPUT SOURCE KEY=FUNCTION...
//
// Finds each FUNCTION (a query such as "PixelBlends::Normal(Color32&, Color32&, Color32&)") in the
// C++ file SOURCE and writes, for the table generator to include, a CMake script that sets
//   OUTLINE_<KEY>_STATUS  found, missing or ambiguous
//   OUTLINE_<KEY>_NAME    the function's fully qualified name and parameter types
//   OUTLINE_<KEY>_POINTS  the places a debugger can stop in it, in source order, each as
//                         kind:offset:startLine:startColumn:endLine:endColumn, where kind is
//                         open, statement, inner or close and offset counts bytes from the
//                         function's opening brace.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/debug/SourceOutline.h"

namespace {

using pixcomp::debuginfo::FunctionOutline;
using pixcomp::debuginfo::FunctionQuery;
using pixcomp::debuginfo::PointKind;
using pixcomp::debuginfo::StopPoint;

const char* KindName(PointKind kind) {
    switch (kind) {
        case PointKind::OpeningBrace:
            return "open";
        case PointKind::Statement:
            return "statement";
        case PointKind::InnerBrace:
            return "inner";
        case PointKind::ClosingBrace:
            return "close";
    }
    return "statement";
}

std::string QualifiedName(const FunctionOutline& outline) {
    std::string name;
    for (const std::string& part : outline.qualifiedName) name += (name.empty() ? "" : "::") + part;
    return name + "(" + outline.parameters + ")";
}

std::string PointList(const FunctionOutline& outline) {
    const int32_t base = outline.points.front().span.start.offset;
    std::string list;
    for (const StopPoint& point : outline.points) {
        if (!list.empty()) list += ';';
        list += std::string(KindName(point.kind)) + ':' +
                std::to_string(point.span.start.offset - base) + ':' +
                std::to_string(point.span.start.line) + ':' +
                std::to_string(point.span.start.column) + ':' +
                std::to_string(point.span.end.line) + ':' + std::to_string(point.span.end.column);
    }
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT SOURCE KEY=FUNCTION...\n", argv[0]);
        return 2;
    }
    std::ifstream input(argv[2], std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    std::stringstream content;
    content << input.rdbuf();
    const std::vector<FunctionOutline> outlines =
        pixcomp::debuginfo::OutlineFunctions(content.str());

    std::ostringstream script;
    for (int i = 3; i < argc; ++i) {
        const std::string request = argv[i];
        const size_t equals = request.find('=');
        FunctionQuery query;
        if (equals == std::string::npos ||
            !pixcomp::debuginfo::ParseFunctionQuery(request.substr(equals + 1), query)) {
            std::fprintf(stderr, "not KEY=Name(parameter types): %s\n", request.c_str());
            return 2;
        }
        const std::string variable = "OUTLINE_" + request.substr(0, equals);
        const auto found = pixcomp::debuginfo::FindFunctions(outlines, query);
        const char* status = found.empty() ? "missing" : found.size() > 1 ? "ambiguous" : "found";
        script << "set(" << variable << "_STATUS " << status << ")\n";
        if (found.size() != 1) continue;
        script << "set(" << variable << "_NAME \"" << QualifiedName(*found[0]) << "\")\n";
        script << "set(" << variable << "_POINTS \"" << PointList(*found[0]) << "\")\n";
    }
    std::ofstream output(argv[1], std::ios::binary);
    output << script.str();
    return output ? 0 : 1;
}

// Reads the library's own C++ sources the way the debug tables describe them: every function
// definition with its qualified name, its parameter types, and the places a debugger can stop in
// it. Part of the build's table generator, never of the shipped object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pixcomp::debuginfo {

// Lines and columns count from 1; offset is the byte offset in the file.
struct SourcePosition {
    int32_t line;
    int32_t column;
    int32_t offset;
};

// end is one past the last character of the span.
struct SourceSpan {
    SourcePosition start;
    SourcePosition end;
};

enum class PointKind {
    OpeningBrace,  // the function's own opening brace
    Statement,     // a statement, a control head (if, while, switch) or a clause of a for head
    InnerBrace,    // a brace of a block nested in the body
    ClosingBrace,  // the function's own closing brace
};

struct StopPoint {
    PointKind kind;
    SourceSpan span;
};

struct FunctionOutline {
    // Enclosing namespaces and classes, then the name as written: {"pixcomp", "PixelBlends",
    // "Normal"}. An anonymous namespace is "(anonymous)".
    std::vector<std::string> qualifiedName;
    // The parameter types without names or defaults, as NormalizedParameters writes them.
    std::string parameters;
    // In source order: the opening brace first, the closing brace last.
    std::vector<StopPoint> points;
};

// Every function definition in the source, in source order. Preprocessor lines are skipped, so a
// function that only a macro defines has no outline.
std::vector<FunctionOutline> OutlineFunctions(std::string_view source);

// A function as the inventory names it: "PixelBlends::Normal(Color32&, Color32&, Color32&)",
// qualified as far as needed to tell it apart.
struct FunctionQuery {
    std::vector<std::string> qualifiedName;
    std::string parameters;
};

// Parses a query; false when it has no parameter list.
bool ParseFunctionQuery(std::string_view text, FunctionQuery& query);

// The outlines whose qualified name ends with the query's and whose parameter types equal it.
std::vector<const FunctionOutline*> FindFunctions(const std::vector<FunctionOutline>& outlines,
                                                  const FunctionQuery& query);

}  // namespace pixcomp::debuginfo

// The generator's reader of C++ sources, on small sources whose stop points are known by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/debug/SourceOutline.h"

namespace pixcomp::debuginfo {
namespace {

// "open 3:5-3:6" for each point, kind then start and end as line:column.
std::vector<std::string> Describe(const FunctionOutline& outline) {
    // Indexed by the numeric value of point.kind, so the order of these names must follow the
    // order of the enumerators.
    static const char* const kKinds[] = {"open", "statement", "inner", "close"};
    std::vector<std::string> described;
    for (const StopPoint& point : outline.points) {
        described.push_back(std::string(kKinds[static_cast<int>(point.kind)]) + " " +
                            std::to_string(point.span.start.line) + ":" +
                            std::to_string(point.span.start.column) + "-" +
                            std::to_string(point.span.end.line) + ":" +
                            std::to_string(point.span.end.column));
    }
    return described;
}

// Parses the query and returns its only match, or null when there is none or more than one. The
// result points into outlines, which lets a test compare it with the address of the outline it
// expects and requires outlines to outlive it.
const FunctionOutline* Find(const std::vector<FunctionOutline>& outlines,
                            const std::string& query) {
    FunctionQuery parsed;
    EXPECT_TRUE(ParseFunctionQuery(query, parsed)) << query;
    const std::vector<const FunctionOutline*> found = FindFunctions(outlines, parsed);
    return found.size() == 1 ? found[0] : nullptr;
}

std::string QualifiedName(const FunctionOutline& outline) {
    std::string name;
    // The separator goes in front of a part only when name already has text, so the first part
    // gets none: "a", then "a::b".
    for (const std::string& part : outline.qualifiedName) name += (name.empty() ? "" : "::") + part;
    return name + "(" + outline.parameters + ")";
}

TEST(SourceOutlineTest, StatementsBetweenTheBraces) {
    const std::string source =
        "namespace pixcomp {\n"                     // 1
        "int Blend::Mix(int a, const char* b) {\n"  // 2
        "    int x = a;\n"                          // 3
        "    return x +\n"                          // 4
        "           1;\n"                           // 5
        "}\n"                                       // 6
        "}  // namespace pixcomp\n";
    const std::vector<FunctionOutline> outlines = OutlineFunctions(source);
    ASSERT_EQ(outlines.size(), 1u);
    EXPECT_EQ(QualifiedName(outlines[0]), "pixcomp::Blend::Mix(int, const char*)");
    // Ends are exclusive: "int x = a;" has 10 characters from column 5, so it ends at 15. The
    // return statement is one point over two lines, ending after the semicolon at 5:14.
    EXPECT_EQ(Describe(outlines[0]),
              (std::vector<std::string>{"open 2:38-2:39", "statement 3:5-3:15",
                                        "statement 4:5-5:14", "close 6:1-6:2"}));
    // points[0] is the opening brace, so points[1] is the first statement. Its offset counts from
    // 0 at the start of the whole text, unlike lines and columns.
    EXPECT_EQ(outlines[0].points[1].span.start.offset, source.find("int x"));
}

TEST(SourceOutlineTest, ControlHeadsForClausesAndInnerBlocks) {
    const std::string source =
        "void F(int n) {\n"                             // 1
        "    for (int i = 0; i < n; ++i) {\n"           // 2
        "        if (i == 2) [[unlikely]] continue;\n"  // 3
        "        else if (i > 3) { g(i); }\n"           // 4
        "        else h();\n"                           // 5
        "    }\n"                                       // 6
        "    while (n > 0) --n;\n"                      // 7
        "    do { n++; } while (n < 3);\n"              // 8
        "    switch (n) {\n"                            // 9
        "        case 1: k(); break;\n"                 // 10
        "        default: break;\n"                     // 11
        "    }\n"                                       // 12
        "}\n";
    const std::vector<FunctionOutline> outlines = OutlineFunctions(source);
    ASSERT_EQ(outlines.size(), 1u);
    EXPECT_EQ(Describe(outlines[0]),
              (std::vector<std::string>{
                  "open 1:15-1:16",        "statement 2:10-2:19",   "statement 2:21-2:26",
                  "statement 2:28-2:31",   "inner 2:33-2:34",       "statement 3:9-3:20",
                  "statement 3:34-3:43",   "statement 4:14-4:24",   "inner 4:25-4:26",
                  "statement 4:27-4:32",   "inner 4:33-4:34",       "statement 5:14-5:18",
                  "inner 6:5-6:6",         "statement 7:5-7:18",    "statement 7:19-7:23",
                  "inner 8:8-8:9",         "statement 8:10-8:14",   "inner 8:15-8:16",
                  "statement 8:17-8:31",   "statement 9:5-9:15",    "inner 9:16-9:17",
                  "statement 10:17-10:21", "statement 10:22-10:28", "statement 11:18-11:24",
                  "inner 12:5-12:6",       "close 13:1-13:2"}));
}

TEST(SourceOutlineTest, ClassesNamespacesAndTemplatesQualifyNames) {
    const std::vector<FunctionOutline> outlines = OutlineFunctions(
        "namespace a::b {\n"
        "namespace {\n"
        "int Helper(int) { return 1; }\n"
        "}\n"
        "template <class L, int N = 3>\n"
        "struct Axis : Base<L> {\n"
        "    static int Min(const RectInt& rect) { return rect.x; }\n"
        "    template <class I>\n"
        "    static I Channel(I p, I i) { return p; }\n"
        "};\n"
        "template <class T>\n"
        "NativeArray<T> NativeArray<T>::Create(int32_t length, Options options = {}) {\n"
        "    return {};\n"
        "}\n"
        "MessageBuffer& MessageBuffer::operator<<(const TextPiece<N>& piece) { return *this; }\n"
        "}\n");
    std::vector<std::string> names;
    for (const FunctionOutline& outline : outlines) names.push_back(QualifiedName(outline));
    // Names come in source order. Template heads, base classes and the arguments in
    // NativeArray<T>:: are left out of the qualified name, an unnamed namespace appears as
    // (anonymous), and default values are dropped from the parameters. Template arguments inside a
    // parameter's type stay, as in TextPiece<N>.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "a::b::(anonymous)::Helper(int)",
                         "a::b::Axis::Min(const RectInt&)",
                         "a::b::Axis::Channel(I, I)",
                         "a::b::NativeArray::Create(int32_t, Options)",
                         "a::b::MessageBuffer::operator<<(const TextPiece<N>&)",
                     }));
}

// Nothing that only looks like code counts: comments, literals, preprocessor lines (also the
// body of a macro that defines a function), declarations and calls.
TEST(SourceOutlineTest, CommentsLiteralsDirectivesAndDeclarationsAreNoDefinitions) {
    const std::vector<FunctionOutline> outlines = OutlineFunctions(
        "#define DEFINE(Mode) \\\n"
        "    void Mode(int x) { Use(x); }\n"
        "DEFINE(Darken)\n"
        "// void Commented(int x) { }\n"
        "/* void Block(int x) { } */\n"
        "void Declared(int x);\n"
        "const char* kText = \"void Quoted(int x) { }\";\n"
        "constexpr int kTable[] = {1, 2, 3};\n"
        "enum class Mode { A, B };\n"
        "void Real(int x) {\n"
        "    const char* s = \"};{\";\n"
        "    const char* r = R\"(})\";\n"
        "    char c = '}';\n"
        "    using Alias = int;\n"
        "    static_assert(sizeof(int) == 4);\n"
        "    Declared(x);\n"
        "}\n");
    ASSERT_EQ(outlines.size(), 1u);
    EXPECT_EQ(QualifiedName(outlines[0]), "Real(int)");
    // The braces in the two strings and in the character literal do not end the body, which closes
    // at 17:1. The using and static_assert lines, 14 and 15, give no point because nothing runs
    // there.
    EXPECT_EQ(Describe(outlines[0]),
              (std::vector<std::string>{"open 10:18-10:19", "statement 11:5-11:27",
                                        "statement 12:5-12:28", "statement 13:5-13:18",
                                        "statement 16:5-16:17", "close 17:1-17:2"}));
}

TEST(SourceOutlineTest, ALambdaIsPartOfItsStatement) {
    const std::vector<FunctionOutline> outlines = OutlineFunctions(
        "void F() {\n"
        "    const auto twice = [&](int c) {\n"
        "        return c + c;\n"
        "    };\n"
        "}\n");
    ASSERT_EQ(outlines.size(), 1u);
    // The return inside the lambda gets no point of its own. The statement runs from const at 2:5
    // to just after the semicolon at 4:7, and the lambda's braces are no inner points.
    EXPECT_EQ(Describe(outlines[0]),
              (std::vector<std::string>{"open 1:10-1:11", "statement 2:5-4:7", "close 5:1-5:2"}));
}

TEST(SourceOutlineTest, SpecsMatchByQualifiedSuffixAndParameterTypes) {
    const std::vector<FunctionOutline> outlines = OutlineFunctions(
        "namespace pixcomp {\n"
        "void DravoString::Format(char* dest, int32_t& destIndex, const char* src) {}\n"
        "void DravoString::Format(char* dest, int32_t& destIndex, int32_t /*raw*/) {}\n"
        "void Other::Format(char* dest, int32_t& destIndex, int32_t value) {}\n"
        "}\n");
    // Stops here if the count is wrong, since the addresses below index all three outlines. The
    // second function's last parameter has only a commented name, which must not become part of
    // its type.
    ASSERT_EQ(outlines.size(), 3u);
    EXPECT_EQ(Find(outlines, "DravoString::Format(char*, int32_t&, const char*)"), &outlines[0]);
    // Parameter names in a query are ignored: d and i match destIndex and dest alike by type
    // alone.
    EXPECT_EQ(Find(outlines, "DravoString::Format(char* d, int32_t& i, int32_t)"), &outlines[1]);
    EXPECT_EQ(Find(outlines, "pixcomp::Other::Format(char*, int32_t&, int32_t)"), &outlines[2]);
    // The class may be left out when the types decide: only the first function ends in const
    // char*.
    EXPECT_EQ(Find(outlines, "Format(char*, int32_t&, const char*)"), &outlines[0]);
    // A qualifier that is written must match, even where the name and types would fit.
    EXPECT_EQ(Find(outlines, "Elsewhere::Format(char*, int32_t&, const char*)"), nullptr);
    // The whole parameter list must match; a leading part of it is not enough.
    EXPECT_EQ(Find(outlines, "DravoString::Format(char*)"), nullptr);
    FunctionQuery query;
    ASSERT_TRUE(ParseFunctionQuery("Format(char*, int32_t&, int32_t)", query));
    EXPECT_EQ(FindFunctions(outlines, query).size(), 2u);  // ambiguous without its class
    // A query without a parameter list is refused at parsing, so it never gets as far as a search.
    EXPECT_FALSE(ParseFunctionQuery("Format", query));
}

}  // namespace
}  // namespace pixcomp::debuginfo

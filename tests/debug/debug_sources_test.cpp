// The debug tables against the sources they describe: each checksum is the MD5 of the file its
// path names, and each sequence point of one of the library's own methods lies in that method's
// function in that file, from its opening brace to its closing brace.
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "debug/CountTable.h"
#include "debug/DebugQueryReader.h"
#include "support/EntryIds.h"
#include "support/PixcompTest.h"

namespace pixcomp::test {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

std::string HexOf(const Digest& digest) {
    std::string hex;
    for (uint8_t byte : digest) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    return hex;
}

TEST(Md5Test, RfcExamples) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, md5] : cases) EXPECT_EQ(HexOf(Md5(text)), md5) << '"' << text << '"';
}

// The generator's listing of own methods that got synthetic points because their function is not
// in the sources (only a build with strict tables turned off makes any): "<entry> <method index>
// <method>" lines.
std::string Placeholders() { return ReadFile(PIXCOMP_DEBUG_PLACEHOLDERS); }

// A source file with positions by line and column and a brace matcher that skips comments,
// string and character literals.
class SourceText {
  public:
    explicit SourceText(std::string text) : text_(std::move(text)) {
        lineStarts_.push_back(0);
        for (size_t i = 0; i < text_.size(); ++i) {
            if (text_[i] == '\n') lineStarts_.push_back(i + 1);
        }
    }

    const std::string& Text() const { return text_; }

    // npos for a position outside the text.
    size_t Offset(int32_t line, int32_t column) const {
        if (line < 1 || static_cast<size_t>(line) > lineStarts_.size() || column < 1) {
            return std::string::npos;
        }
        const size_t offset = lineStarts_[line - 1] + static_cast<size_t>(column - 1);
        return offset <= text_.size() ? offset : std::string::npos;
    }

    size_t MatchingBrace(size_t open) const {
        int depth = 0;
        for (size_t i = open; i < text_.size(); ++i) {
            const char c = text_[i];
            const char next = i + 1 < text_.size() ? text_[i + 1] : '\0';
            if (c == '/' && next == '/') {
                i = text_.find('\n', i);
            } else if (c == '/' && next == '*') {
                i = text_.find("*/", i + 2);
                if (i != std::string::npos) ++i;
            } else if (c == '"' || c == '\'') {
                for (++i; i < text_.size() && text_[i] != c; ++i) i += text_[i] == '\\' ? 1 : 0;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                return i;
            }
            if (i == std::string::npos) break;
        }
        return std::string::npos;
    }

    // The name of the function whose body opens at open: the word before the parameter list that
    // ends before it (after qualifiers such as const).
    std::string FunctionName(size_t open) const {
        size_t i = open;
        while (true) {
            i = i == 0 ? std::string::npos : text_.find_last_not_of(" \t\r\n", i - 1);
            if (i == std::string::npos) return "";
            if (text_[i] == ')') break;
            if (!std::islower(static_cast<unsigned char>(text_[i]))) return "";
            while (i > 0 && std::islower(static_cast<unsigned char>(text_[i - 1]))) --i;
        }
        for (int depth = 0;; --i) {
            if (text_[i] == ')') ++depth;
            if (text_[i] == '(' && --depth == 0) break;
            if (i == 0) return "";
        }
        const size_t end = i;
        while (i > 0 &&
               (std::isalnum(static_cast<unsigned char>(text_[i - 1])) || text_[i - 1] == '_')) {
            --i;
        }
        return text_.substr(i, end - i);
    }

  private:
    std::string text_;
    std::vector<size_t> lineStarts_;
};

class DebugSourcesTest : public ::testing::Test {
  protected:
    static std::string SourcePath(const std::string& path) {
        return std::string(PIXCOMP_SOURCE_ROOT) + "/" + path;
    }
};

TEST_F(DebugSourcesTest, ChecksumsAreTheMd5OfTheNamedFiles) {
    for (int index = 1; index <= 42; ++index) {
        const EntryTablesRead tables = ReadEntryTables(EntryQuery(Library(), kEntryIds[index - 1]));
        for (size_t d = 0; d < tables.paths.size(); ++d) {
            const int32_t checksum = tables.checksumIndices[d];
            if (checksum < 0) continue;
            ASSERT_LT(static_cast<size_t>(checksum), tables.checksums.size());
            std::ifstream file(SourcePath(tables.paths[d]));
            ASSERT_TRUE(file.good()) << tables.paths[d] << " of entry " << index;
            EXPECT_EQ(HexOf(tables.checksums[checksum]),
                      HexOf(Md5(ReadFile(SourcePath(tables.paths[d])))))
                << tables.paths[d] << " in entry " << index;
        }
    }
}

// Points of an own method: an opening brace that starts a function body, the matching closing
// brace, and between them non-overlapping spans in source order. Method 0 lies in the entry's own
// method (or in the body it forwards to). Every own method is checked: none may be a placeholder.
TEST_F(DebugSourcesTest, OwnMethodsPointIntoTheirFunctions) {
    EXPECT_EQ(Placeholders(), "") << "own methods with synthetic points (entry, method index)";
    size_t checked = 0;
    for (int index = 1; index <= 42; ++index) {
        const EntryTablesRead tables = ReadEntryTables(EntryQuery(Library(), kEntryIds[index - 1]));
        for (size_t m = 0; m < tables.methods.size(); ++m) {
            const std::string& path = tables.paths[tables.methodDocuments[m]];
            if (path.empty() || path[0] == '/') continue;
            const std::string where =
                "entry " + std::to_string(index) + " method " + std::to_string(m) + " in " + path;
            const SourceText source(ReadFile(SourcePath(path)));
            const std::vector<PointRecord> points = MethodPoints(tables, m);
            ASSERT_GE(points.size(), 2u) << where;
            const PointRecord& first = points.front();
            const PointRecord& last = points.back();
            const size_t open = source.Offset(first.startLine, first.startColumn);
            const size_t close = source.Offset(last.startLine, last.startColumn);
            ASSERT_NE(open, std::string::npos) << where;
            ASSERT_NE(close, std::string::npos) << where;
            EXPECT_EQ(source.Text()[open], '{') << where;
            EXPECT_EQ(source.Text()[close], '}') << where;
            EXPECT_EQ(source.Offset(first.endLine, first.endColumn), open + 1) << where;
            EXPECT_EQ(source.Offset(last.endLine, last.endColumn), close + 1) << where;
            EXPECT_EQ(source.MatchingBrace(open), close) << where;
            const std::string function = source.FunctionName(open);
            EXPECT_FALSE(function.empty()) << where << ": the brace opens no function body";
            if (m == 0) {
                const std::string method = kCountTable[index - 1].method;
                const std::string name = method.substr(method.find('.') + 1);
                EXPECT_TRUE(function == name || function == name + "Body")
                    << where << ": in " << function << ", not " << name;
            }
            size_t previousEnd = open + 1;
            for (size_t k = 1; k + 1 < points.size(); ++k) {
                const size_t start = source.Offset(points[k].startLine, points[k].startColumn);
                const size_t end = source.Offset(points[k].endLine, points[k].endColumn);
                ASSERT_NE(start, std::string::npos) << where << " point " << k;
                ASSERT_NE(end, std::string::npos) << where << " point " << k;
                EXPECT_GE(start, previousEnd) << where << " point " << k;
                EXPECT_LE(end, close) << where << " point " << k;
                EXPECT_FALSE(std::isspace(source.Text()[start])) << where << " point " << k;
                EXPECT_FALSE(std::isspace(source.Text()[end - 1])) << where << " point " << k;
                previousEnd = end;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace pixcomp::test

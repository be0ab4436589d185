/*
 * Turns C++ source text into a list of function definitions, each with its scoped name, parameter
 * types and the places where a debugger can stop, working on tokens alone with no preprocessing or
 * type knowledge. OutlineFunctions lexes the text; a declaration walk then pairs the brackets,
 * follows namespaces and classes to build the scope, and hands each function body to a statement
 * walk that appends stop points in source order. Later stages refer to tokens by index, and an
 * index equal to the token count means "no partner" or "past the end". ParseFunctionQuery puts a
 * query through the same lexer and parameter normalisation as the definitions, which lets
 * FindFunctions compare plain text.
 */
#include "frame/debug/SourceOutline.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace pixcomp::debuginfo {
namespace {

// ---- Tokens -----------------------------------------------------------------------------------

enum class TokenKind { Identifier, Number, Literal, Punctuator };

// The text is a view into the string given to the Lexer, so that string has to outlive the tokens.
// The end position is one past the last character, so a span of tokens runs from the first one's
// start to the last one's end.
struct Token {
    TokenKind kind;
    std::string_view text;
    SourcePosition start;
    SourcePosition end;
};

// Only ASCII letters and the underscore count. Any other byte outside a literal or comment becomes
// a punctuator token of length one.
bool IsIdentifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentifierChar(char c) { return IsIdentifierStart(c) || IsDigit(c); }

// Longest first, so that ">>=" is not read as ">>" and "=".
constexpr std::array<std::string_view, 26> kPunctuators = {
    "<=>", "<<=", ">>=", "...", "->*", "::", "->", "==", "!=", "<=", ">=", "&&", "||",
    "++",  "--",  "+=",  "-=",  "*=",  "/=", "%=", "&=", "|=", "^=", "<<", ">>", ".*"};

bool IsStringPrefix(std::string_view text) {
    return text == "u8" || text == "u" || text == "U" || text == "L";
}
bool IsRawStringPrefix(std::string_view text) {
    return text == "R" || text == "u8R" || text == "uR" || text == "UR" || text == "LR";
}

// Splits a source into tokens, dropping whitespace, comments and preprocessor lines (with their
// continuations).
class Lexer {
  public:
    explicit Lexer(std::string_view source) : source_(source) {}

    std::vector<Token> Tokens() {
        std::vector<Token> tokens;
        while (SkipSpaceCommentsAndDirectives()) tokens.push_back(Next());
        return tokens;
    }

  private:
    // Reading past the end gives a NUL, which matches none of the character tests, so lookahead
    // such as At(1) needs no bounds check of its own.
    char At(size_t offset) const {
        return position_ + offset < source_.size() ? source_[position_ + offset] : '\0';
    }
    bool AtEnd() const { return position_ >= source_.size(); }

    // The one place that moves position_, which keeps line and column in step with it. It stops at
    // the end of the source, so callers may ask for more than is left, as they do after an
    // unterminated comment or literal.
    void Advance(size_t count) {
        for (size_t i = 0; i < count && !AtEnd(); ++i) {
            if (source_[position_] == '\n') {
                ++line_;
                column_ = 1;
                // Newlines inside comments and literals pass through here too, so the flag
                // describes the physical line.
                lineHasCode_ = false;
            } else {
                ++column_;
            }
            ++position_;
        }
    }

    // Line and column count from 1 and the offset from 0. Columns count bytes: a tab is one column
    // and a two-byte UTF-8 character is two.
    SourcePosition Here() const { return {line_, column_, static_cast<int32_t>(position_)}; }

    // False at the end of the source.
    bool SkipSpaceCommentsAndDirectives() {
        while (!AtEnd()) {
            const char c = At(0);
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                Advance(1);
            } else if (c == '/' && At(1) == '/') {
                while (!AtEnd() && At(0) != '\n') Advance(1);
            } else if (c == '/' && At(1) == '*') {
                Advance(2);
                while (!AtEnd() && !(At(0) == '*' && At(1) == '/')) Advance(1);
                Advance(2);
            } else if (c == '#' && !lineHasCode_) {
                // A '#' begins a directive only when no token has started on its line. After a
                // token it falls through to Next and becomes a punctuator.
                SkipDirective();
            } else {
                return true;
            }
        }
        return false;
    }

    void SkipDirective() {
        while (!AtEnd() && At(0) != '\n') {
            // Steps over the backslash so that the Advance below takes the newline with it. The
            // loop then sees the first character of the continued line instead of stopping at the
            // newline.
            if (At(0) == '\\' && At(1) == '\n') Advance(1);
            Advance(1);
        }
    }

    Token Next() {
        // Called only after the skipping above returned true, so there is at least one character
        // to take and each call consumes some input.
        lineHasCode_ = true;
        const SourcePosition start = Here();
        const size_t begin = position_;
        TokenKind kind = TokenKind::Punctuator;
        const char c = At(0);
        if (IsIdentifierStart(c)) {
            while (IsIdentifierChar(At(0))) Advance(1);
            const std::string_view word = source_.substr(begin, position_ - begin);
            // A prefix counts only when the quote touches it. Raw strings need their own scan
            // because a quote or backslash inside them is plain text: R"(a"b)" would otherwise end
            // after the a.
            if (At(0) == '"' && IsRawStringPrefix(word)) {
                SkipRawString();
                kind = TokenKind::Literal;
            } else if ((At(0) == '"' || At(0) == '\'') && IsStringPrefix(word)) {
                SkipQuoted(At(0));
                kind = TokenKind::Literal;
            } else {
                kind = TokenKind::Identifier;
            }
        } else if (IsDigit(c) || (c == '.' && IsDigit(At(1)))) {
            SkipNumber();
            kind = TokenKind::Number;
        } else if (c == '"' || c == '\'') {
            SkipQuoted(c);
            kind = TokenKind::Literal;
        } else {
            Advance(PunctuatorLength());
        }
        return {kind, source_.substr(begin, position_ - begin), start, Here()};
    }

    size_t PunctuatorLength() const {
        // The first match wins, so the table's order decides. Note that ">>" is one token even
        // where it closes two template lists; code that counts angle brackets has to count it
        // twice. "[[" is not in the table and arrives as two tokens.
        for (std::string_view p : kPunctuators) {
            if (source_.substr(position_, p.size()) == p) return p.size();
        }
        return 1;
    }

    // A pp-number: digits, letters, dots, digit separators and signed exponents.
    void SkipNumber() {
        // Taking the first character unconditionally guarantees that the loop has a previous
        // character to look at.
        Advance(1);
        while (true) {
            const char c = At(0);
            const char previous = source_[position_ - 1];
            const bool exponentSign =
                (c == '+' || c == '-') &&
                (previous == 'e' || previous == 'E' || previous == 'p' || previous == 'P');
            // In 1e+5 the '+' follows an 'e' and stays in the number; in 1+5 it follows a digit
            // and ends it. A quote is taken only before another identifier character, so 1'000 is
            // one number and does not open a character literal.
            if (exponentSign || IsIdentifierChar(c) || c == '.' ||
                (c == '\'' && IsIdentifierChar(At(1)))) {
                Advance(1);
            } else {
                return;
            }
        }
    }

    void SkipQuoted(char quote) {
        Advance(1);
        // An escape takes the next character with it, so an escaped quote does not end the
        // literal. A bare newline does end it, which keeps an unclosed quote from swallowing the
        // rest of the source.
        while (!AtEnd() && At(0) != quote && At(0) != '\n') {
            Advance(At(0) == '\\' ? 2 : 1);
        }
        Advance(1);
    }

    // R"delimiter( ... )delimiter"
    void SkipRawString() {
        Advance(1);
        const size_t delimiterBegin = position_;
        while (!AtEnd() && At(0) != '(') Advance(1);
        // For R"x(a)x" the delimiter is x and the closing text is )x", searched for from the
        // opening parenthesis on. If it does not occur, the literal runs to the end of the source.
        std::string closing(1, ')');
        closing.append(source_.substr(delimiterBegin, position_ - delimiterBegin));
        closing.push_back('"');
        const size_t found = source_.find(closing, position_);
        Advance(found == std::string_view::npos ? source_.size() - position_
                                                : found + closing.size() - position_);
    }

    std::string_view source_;
    size_t position_ = 0;
    int32_t line_ = 1;
    int32_t column_ = 1;
    bool lineHasCode_ = false;
};

bool IsOpener(std::string_view text) { return text == "(" || text == "[" || text == "{"; }
bool IsCloser(std::string_view text) { return text == ")" || text == "]" || text == "}"; }

// For every bracket token, the index of its partner; unmatched brackets point past the end.
std::vector<size_t> MatchBrackets(const std::vector<Token>& tokens) {
    // The token count serves as the "no partner" value, so the After helpers can turn an unmatched
    // bracket into the end of the tokens with a single comparison.
    std::vector<size_t> partner(tokens.size(), tokens.size());
    std::vector<size_t> open;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != TokenKind::Punctuator) continue;
        if (IsOpener(tokens[i].text)) {
            open.push_back(i);
        } else if (IsCloser(tokens[i].text) && !open.empty()) {
            partner[i] = open.back();
            partner[open.back()] = i;
            open.pop_back();
        }
    }
    return partner;
}

// ---- Names and parameter types ----------------------------------------------------------------

bool IsTypeKeyword(std::string_view word) {
    // NormalizedParameters consults this list before dropping a parameter's last word as its name:
    // "unsigned int" ends in a keyword and stays whole, while "int count" loses "count".
    static constexpr std::array<std::string_view, 16> kWords = {
        "int",    "char",     "short", "long",  "float",    "double",  "bool",    "void",
        "signed", "unsigned", "auto",  "const", "volatile", "wchar_t", "char8_t", "char16_t"};
    return std::find(kWords.begin(), kWords.end(), word) != kWords.end() || word == "char32_t";
}

// Identifiers that take a parenthesised operand but never name a function.
bool IsOperandKeyword(std::string_view word) {
    static constexpr std::array<std::string_view, 19> kWords = {
        "__attribute__", "alignas", "decltype", "noexcept", "sizeof",       "alignof", "requires",
        "__declspec",    "throw",   "typeid",   "explicit", "__asm__",      "asm",     "if",
        "while",         "for",     "switch",   "return",   "static_assert"};
    return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

bool IsWordLike(const Token& token) {
    return token.kind == TokenKind::Identifier || token.kind == TokenKind::Number;
}

// Tokens joined with a space only between two words: "const char*", "NativeArray<RectInt>&".
std::string JoinTokens(const std::vector<const Token*>& tokens) {
    std::string text;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (i > 0 && IsWordLike(*tokens[i - 1]) && IsWordLike(*tokens[i])) text += ' ';
        text += tokens[i]->text;
    }
    return text;
}

// The parameter types of the list between open and close: names, defaults and attributes dropped.
std::string NormalizedParameters(const std::vector<Token>& tokens, size_t open, size_t close) {
    // Starts with one empty parameter, so "()" yields a single empty entry that is skipped below
    // and the result is an empty string.
    std::vector<std::vector<const Token*>> parameters(1);
    int depth = 0;
    for (size_t i = open + 1; i < close; ++i) {
        const std::string_view text = tokens[i].text;
        if (IsOpener(text) || text == "<") ++depth;
        if (IsCloser(text) || text == ">") --depth;
        // The lexer delivers the end of A<B<int>> as one token that closes two lists. Counting it
        // once would leave the depth at 1 and hide the commas that follow.
        if (text == ">>") depth -= 2;
        if (text == "," && depth == 0) {
            parameters.emplace_back();
        } else {
            parameters.back().push_back(&tokens[i]);
        }
    }
    std::string joined;
    for (std::vector<const Token*>& parameter : parameters) {
        // Defaults go before names, because the name is the last token only once the default is
        // gone: "int b = 3" becomes "int b" and then "int".
        const auto defaultStart = std::find_if(parameter.begin(), parameter.end(),
                                               [](const Token* t) { return t->text == "="; });
        parameter.erase(defaultStart, parameter.end());
        // A lone word is a type, not a name, and a word after "::" is the tail of a qualified
        // type, so an unnamed std::string stays complete. "const Color32& a" becomes "const
        // Color32&".
        const bool named =
            parameter.size() > 1 && parameter.back()->kind == TokenKind::Identifier &&
            !IsTypeKeyword(parameter.back()->text) && parameter[parameter.size() - 2]->text != "::";
        if (named) parameter.pop_back();
        if (parameter.empty()) continue;
        // "(void)" means no parameters and has to compare equal to "()".
        if (parameters.size() == 1 && parameter.size() == 1 && parameter[0]->text == "void") {
            continue;
        }
        if (!joined.empty()) joined += ", ";
        joined += JoinTokens(parameter);
    }
    return joined;
}

// ---- Statements -------------------------------------------------------------------------------

class BodyReader {
  public:
    BodyReader(const std::vector<Token>& tokens, const std::vector<size_t>& partner,
               std::vector<StopPoint>& points)
        : tokens_(tokens), partner_(partner), points_(points) {}

    // The end is exclusive; for a whole body it is the index of the function's closing brace. Each
    // call to Statement returns an index beyond the one it was given, which is what ends the loop.
    void Statements(size_t i, size_t end) {
        while (i < end) i = Statement(i, end);
    }

  private:
    bool Is(size_t i, std::string_view text) const {
        return i < tokens_.size() && tokens_[i].text == text;
    }

    void Add(PointKind kind, size_t first, size_t last) {
        // The span covers whole tokens, and last is inclusive.
        points_.push_back({kind, {tokens_[first].start, tokens_[last].end}});
    }

    // The token after a bracketed group that starts at open.
    size_t After(size_t open) const {
        return partner_[open] < tokens_.size() ? partner_[open] + 1 : tokens_.size();
    }

    // The index of the ';' that ends a statement starting at i (or end).
    size_t StatementEnd(size_t i, size_t end) const {
        while (i < end && !Is(i, ";")) i = IsOpener(tokens_[i].text) ? After(i) : i + 1;
        // Bracketed groups are stepped over whole, so a semicolon inside a lambda's body does not
        // end the statement, and that body gets no points of its own. Without a semicolon the
        // statement ends at the last token before end.
        return std::min(i, end - 1);
    }

    // Adds the points of the statement that starts at i, nested ones included, and returns the
    // index after it; i must be below end. For "if (a) { b(); }" the points are "if (a)", the
    // opening brace, "b();" and the closing brace, in that order.
    size_t Statement(size_t i, size_t end) {
        const std::string_view word = tokens_[i].text;
        if (word == "{") {
            const size_t close = std::min(partner_[i], end - 1);
            Add(PointKind::InnerBrace, i, i);
            Statements(i + 1, close);
            if (close > i) Add(PointKind::InnerBrace, close, close);
            return close + 1;
        }
        if (word == ";") return i + 1;
        // An attribute is passed over and the statement behind it read as usual, so
        // "[[fallthrough]];" comes down to an empty statement and adds no point.
        if (word == "[" && Is(i + 1, "[")) return Statement(After(i), end);
        if (word == "case") {
            while (i < end && !Is(i, ":")) ++i;
            // Only the label is consumed; the statement after it is read by the next call. "::" is
            // a token of its own, so a qualified case value does not end the label early.
            return i + 1;
        }
        // Covers "default:" as well as goto labels. A name followed by "::" does not match, since
        // that is a different token.
        if (tokens_[i].kind == TokenKind::Identifier && Is(i + 1, ":")) return i + 2;
        if (word == "if") return If(i, end);
        if (word == "for") return For(i, end);
        if (word == "while" || word == "switch") {
            const size_t close = After(i + 1) - 1;
            // The point covers the keyword and its parenthesised condition, not the body, which
            // adds its own points after it.
            Add(PointKind::Statement, i, close);
            return Statement(close + 1, end);
        }
        if (word == "do") {
            // Reading the body first puts its points ahead of the condition's, matching their
            // order in the source. The condition's point runs from "while" to the semicolon.
            const size_t condition = Statement(i + 1, end);
            const size_t semicolon = StatementEnd(condition, end);
            Add(PointKind::Statement, condition, semicolon);
            return semicolon + 1;
        }
        if (word == "try") {
            size_t next = Statement(i + 1, end);
            while (Is(next, "catch")) next = Statement(After(next + 1), end);
            return next;
        }
        const size_t semicolon = StatementEnd(i, end);
        // Declarations that compile to nothing have no place to stop at.
        if (word != "using" && word != "typedef" && word != "static_assert" &&
            word != "namespace") {
            Add(PointKind::Statement, i, semicolon);
        }
        return semicolon + 1;
    }

    size_t If(size_t i, size_t end) {
        size_t open = i + 1;
        if (Is(open, "constexpr")) ++open;
        if (Is(open, "!")) ++open;
        if (Is(open, "consteval")) {
            // "if consteval" has no condition in parentheses, so the point ends at the keyword
            // itself. In the other branch open moves from the opening parenthesis to the closing
            // one.
            Add(PointKind::Statement, i, open);
        } else {
            open = After(open) - 1;
            Add(PointKind::Statement, i, open);
        }
        size_t next = Statement(open + 1, end);
        // "else" adds no point. An "else if" comes back here through Statement and adds one for
        // its own condition.
        if (next < end && Is(next, "else")) next = Statement(next + 1, end);
        return next;
    }

    // Each clause of the head is a place of its own: the initialisation, the test and the step.
    size_t For(size_t i, size_t end) {
        const size_t open = i + 1;
        const size_t close = After(open) - 1;
        std::vector<size_t> separators;
        // Looks only at the top level of the head, so semicolons inside a lambda or another
        // bracketed group are not taken as separators.
        for (size_t j = open + 1; j < close; j = IsOpener(tokens_[j].text) ? After(j) : j + 1) {
            if (Is(j, ";")) separators.push_back(j);
        }
        // Two separators mean the classic form. "for (int i = 0; i < n; ++i)" gives "int i = 0",
        // "i < n" and "++i", without semicolons; an empty clause gives nothing, so "for (;;)" adds
        // no point. A range-based head becomes a single point.
        if (separators.size() == 2) {
            const std::array<std::pair<size_t, size_t>, 3> clauses = {
                {{open + 1, separators[0]},
                 {separators[0] + 1, separators[1]},
                 {separators[1] + 1, close}}};
            for (const auto& [first, last] : clauses) {
                if (first < last) Add(PointKind::Statement, first, last - 1);
            }
        } else if (open + 1 < close) {
            Add(PointKind::Statement, open + 1, close - 1);
        }
        return Statement(close + 1, end);
    }

    const std::vector<Token>& tokens_;
    const std::vector<size_t>& partner_;
    std::vector<StopPoint>& points_;
};

// ---- Declarations -----------------------------------------------------------------------------

enum class BlockKind { Namespace, Linkage, Class, Enum, Other };

class DeclarationReader {
  public:
    // Keeps a reference to the tokens, so the caller's vector must live as long as the reader.
    explicit DeclarationReader(const std::vector<Token>& tokens)
        : tokens_(tokens), partner_(MatchBrackets(tokens)) {}

    std::vector<FunctionOutline> Read() {
        std::vector<std::string> scope;
        Declarations(0, tokens_.size(), scope);
        // The result is moved out of the member, so a reader is good for one Read.
        return std::move(outlines_);
    }

  private:
    bool Is(size_t i, std::string_view text) const {
        return i < tokens_.size() && tokens_[i].text == text;
    }

    size_t After(size_t open) const {
        return partner_[open] < tokens_.size() ? partner_[open] + 1 : tokens_.size();
    }

    // Past the angle brackets of a template head that opens at open.
    size_t SkipAngles(size_t open) const {
        int depth = 0;
        for (size_t i = open; i < tokens_.size(); ++i) {
            const std::string_view text = tokens_[i].text;
            if (IsOpener(text)) {
                // The loop's own increment then lands just behind the group, so a '>' inside
                // parentheses, as in "template <bool B = (2 > 1)>", does not close the head.
                i = After(i) - 1;
            } else if (text == "<") {
                ++depth;
            } else if (text == ">" || text == ">>") {
                // The token's length is the number of lists it closes: 1 for ">", 2 for ">>".
                depth -= static_cast<int>(text.size());
                if (depth <= 0) return i + 1;
            }
        }
        return tokens_.size();
    }

    size_t SkipToSemicolon(size_t i, size_t end) const {
        while (i < end && !Is(i, ";")) i = IsOpener(tokens_[i].text) ? After(i) : i + 1;
        return i;
    }

    // Walks one scope level between i and end. The head is the index where the current declaration
    // began; it is reset after a semicolon, an initialiser or a block, and tells Block which
    // tokens to classify.
    void Declarations(size_t i, size_t end, std::vector<std::string>& scope) {
        size_t head = i;
        while (i < end) {
            const std::string_view text = tokens_[i].text;
            if (text == ";") {
                head = ++i;
            } else if (text == "template" && Is(i + 1, "<")) {
                // The template head has to be skipped as a unit, or the '=' of a default argument
                // would be taken for an initialiser and the walk would jump to the next semicolon.
                i = SkipAngles(i + 1);
            } else if (text == "operator") {
                // Passing the whole name keeps the '=' of "operator=" out of the initialiser
                // branch below, which would skip the definition.
                i = OperatorNameEnd(i);
            } else if (text == "=") {
                // Skips initialisers along with any braces in them, so "x = {1, 2};" is not read
                // as a block. "= default" and "= delete" pass the same way and yield no outline.
                head = i = SkipToSemicolon(i, end);
            } else if (text == "(" || text == "[") {
                i = After(i);
            } else if (text == "{") {
                i = Block(head, i, scope);
                head = i;
            } else {
                ++i;
            }
        }
    }

    // Reads the block that opens at open, whose declaration starts at head; returns the index
    // after its closing brace.
    size_t Block(size_t head, size_t open, std::vector<std::string>& scope) {
        const size_t close = std::min(partner_[open], tokens_.size());
        std::vector<std::string> names;
        switch (Classify(head, open, names)) {
            case BlockKind::Namespace:
            case BlockKind::Class: {
                const size_t depth = scope.size();
                scope.insert(scope.end(), names.begin(), names.end());
                Declarations(open + 1, close, scope);
                // The scope vector is shared by the whole recursion. Cutting it back to the saved
                // depth removes all the names this block added, which is two for "namespace a::b".
                scope.resize(depth);
                break;
            }
            case BlockKind::Linkage:
                Declarations(open + 1, close, scope);
                break;
            // An enum's body holds no functions, so it is stepped over unread.
            case BlockKind::Enum:
                break;
            case BlockKind::Other:
                Function(head, open, close, scope);
                break;
        }
        return close + 1;
    }

    // The first token of the head after attributes and template heads.
    size_t HeadStart(size_t head, size_t open) const {
        while (head < open) {
            if (Is(head, "template") && Is(head + 1, "<")) {
                head = SkipAngles(head + 1);
            } else if (Is(head, "[") && Is(head + 1, "[")) {
                head = After(head);
            } else {
                return head;
            }
        }
        return head;
    }

    BlockKind Classify(size_t head, size_t open, std::vector<std::string>& names) const {
        head = HeadStart(head, open);
        for (size_t i = head; i < open; ++i) {
            if (!Is(i, "namespace")) continue;
            for (size_t j = i + 1; j < open; ++j) {
                // Every identifier after the keyword becomes a scope part, so "namespace a::b"
                // enters two levels at once.
                if (tokens_[j].kind == TokenKind::Identifier) names.emplace_back(tokens_[j].text);
            }
            if (names.empty()) names.emplace_back("(anonymous)");
            return BlockKind::Namespace;
        }
        if (Is(head, "extern") && head + 1 < open && tokens_[head + 1].kind == TokenKind::Literal) {
            return BlockKind::Linkage;
        }
        for (size_t i = head; i < open; i = IsOpener(tokens_[i].text) ? After(i) : i + 1) {
            const std::string_view text = tokens_[i].text;
            // Comes before the class test because "enum class" contains both words, and the body
            // of an enum must not be walked as declarations.
            if (text == "enum") return BlockKind::Enum;
            if (text == "class" || text == "struct" || text == "union") {
                // A head with a parameter list is a function that merely mentions the keyword,
                // such as "struct Foo* Make()".
                if (ParameterList(head, open) < open) return BlockKind::Other;
                // Bracketed groups and words such as alignas are passed over to reach the name.
                // The first remaining identifier ends the search, so base classes are not picked
                // up.
                for (size_t j = i + 1; j < open; j = IsOpener(tokens_[j].text) ? After(j) : j + 1) {
                    if (tokens_[j].kind == TokenKind::Identifier &&
                        !IsOperandKeyword(tokens_[j].text)) {
                        names.emplace_back(tokens_[j].text);
                        break;
                    }
                }
                return BlockKind::Class;
            }
        }
        return BlockKind::Other;
    }

    // The end of an operator's name: "operator()" and "operator<<" are names like any other.
    size_t OperatorNameEnd(size_t i) const {
        // The first parentheses of "operator()" belong to the name. In the other cases the result
        // is the index of the '(' that opens the parameter list.
        if (Is(i + 1, "(") && Is(i + 2, ")")) return i + 3;
        ++i;
        while (i < tokens_.size() && !Is(i, "(")) ++i;
        return i;
    }

    // The '(' of a definition's parameter list in its head, or open when the head has none. The
    // last candidate wins, so that a macro call before the definition is passed over; a
    // constructor's initialiser list and a trailing return type end the search.
    size_t ParameterList(size_t head, size_t open) const {
        size_t found = open;
        for (size_t i = HeadStart(head, open); i < open;) {
            const std::string_view text = tokens_[i].text;
            // The stop applies only once a candidate is found, so the colon of a leading "public:"
            // does no harm. In "Foo(int a) : a_(a)" it keeps a_ from replacing Foo, and in "->
            // std::function<void(int)>" it keeps out void.
            if (found < open && (text == ":" || text == "->" || text == "=")) break;
            if (text == "operator") {
                i = OperatorNameEnd(i);
                if (Is(i, "(")) found = i;
                i = After(i);
            } else if (text == "(") {
                // Operand keywords are excluded because the last candidate wins: "F()
                // noexcept(true)" would otherwise be outlined as noexcept.
                if (i > head && tokens_[i - 1].kind == TokenKind::Identifier &&
                    !IsOperandKeyword(tokens_[i - 1].text)) {
                    found = i;
                }
                i = After(i);
            } else if (IsOpener(text)) {
                i = After(i);
            } else {
                ++i;
            }
        }
        return found;
    }

    // The name written before the parameter list: "PixelBlends::Normal", "NativeArray<T>::Create".
    std::vector<std::string> WrittenName(size_t head, size_t parameters) const {
        std::vector<std::string> name;
        size_t i = parameters;
        if (i >= 3 && Is(i - 1, ")") && Is(i - 2, "(") && Is(i - 3, "operator")) {
            name.emplace_back("operator()");
            i -= 3;
        } else {
            // Walks back over punctuators to see whether they spell an operator. For "operator<<("
            // it goes from "<<" to "operator", and the tokens between are glued on to give
            // "operator<<".
            size_t j = i - 1;
            while (j > head && !Is(j, "operator") && tokens_[j].kind == TokenKind::Punctuator) --j;
            if (Is(j, "operator")) {
                std::string op = "operator";
                for (size_t k = j + 1; k < i; ++k) op += tokens_[k].text;
                name.emplace_back(op);
                i = j;
            } else {
                name.emplace_back(tokens_[i - 1].text);
                i -= 1;
                if (i > head && Is(i - 1, "~")) {
                    name.back() = "~" + name.back();
                    i -= 1;
                }
            }
        }
        // Collects qualifiers from right to left. For "NativeArray<T>::Create" the inner loop goes
        // back from '>' to its '<', then one more step reaches NativeArray, so template arguments
        // are left out of the name.
        while (i >= head + 2 && Is(i - 1, "::")) {
            size_t j = i - 2;
            if (Is(j, ">")) {
                int depth = 0;
                for (; j > head; --j) {
                    if (Is(j, ">")) ++depth;
                    if (Is(j, "<") && --depth == 0) break;
                }
                if (j == head) break;
                --j;
            }
            if (tokens_[j].kind != TokenKind::Identifier) break;
            name.insert(name.begin(), std::string(tokens_[j].text));
            i = j;
        }
        return name;
    }

    void Function(size_t head, size_t open, size_t close, const std::vector<std::string>& scope) {
        const size_t parameters = ParameterList(head, open);
        // Blocks without a parameter list, such as a brace-initialised variable, are dropped here,
        // as is a body whose closing brace is missing.
        if (parameters >= open || close >= tokens_.size()) return;
        FunctionOutline outline;
        // The enclosing scope followed by the written name gives the same parts whether a method
        // is defined inside its class or outside it as Class::Method.
        outline.qualifiedName = scope;
        for (std::string& part : WrittenName(head, parameters)) {
            outline.qualifiedName.push_back(std::move(part));
        }
        outline.parameters = NormalizedParameters(tokens_, parameters, After(parameters) - 1);
        // The opening brace is always the first point and the closing brace the last, so the list
        // is never empty and offsets can be taken from its front.
        outline.points.push_back(
            {PointKind::OpeningBrace, {tokens_[open].start, tokens_[open].end}});
        BodyReader(tokens_, partner_, outline.points).Statements(open + 1, close);
        outline.points.push_back(
            {PointKind::ClosingBrace, {tokens_[close].start, tokens_[close].end}});
        outlines_.push_back(std::move(outline));
    }

    const std::vector<Token>& tokens_;
    std::vector<size_t> partner_;
    std::vector<FunctionOutline> outlines_;
};

}  // namespace

std::vector<FunctionOutline> OutlineFunctions(std::string_view source) {
    // The tokens need a named variable because the reader keeps a reference to them, while the
    // token texts still point into source.
    const std::vector<Token> tokens = Lexer(source).Tokens();
    return DeclarationReader(tokens).Read();
}

bool ParseFunctionQuery(std::string_view text, FunctionQuery& query) {
    const std::vector<Token> tokens = Lexer(text).Tokens();
    const auto open =
        std::find_if(tokens.begin(), tokens.end(), [](const Token& t) { return t.text == "("; });
    // The first test also covers text without any tokens, for which back() would be undefined. On
    // this return the query is left as it was.
    if (open == tokens.end() || tokens.back().text != ")") return false;
    query.qualifiedName.clear();
    for (auto i = tokens.begin(); i != open; ++i) {
        if (i->text == "::") continue;
        // The lexer splits "operator<<" into two tokens; joining them again gives the single name
        // part that WrittenName produces.
        if (!query.qualifiedName.empty() && query.qualifiedName.back().starts_with("operator")) {
            query.qualifiedName.back() += i->text;
        } else {
            query.qualifiedName.emplace_back(i->text);
        }
    }
    query.parameters =
        NormalizedParameters(tokens, static_cast<size_t>(open - tokens.begin()), tokens.size() - 1);
    return !query.qualifiedName.empty();
}

std::vector<const FunctionOutline*> FindFunctions(const std::vector<FunctionOutline>& outlines,
                                                  const FunctionQuery& query) {
    std::vector<const FunctionOutline*> found;
    for (const FunctionOutline& outline : outlines) {
        const std::vector<std::string>& name = outline.qualifiedName;
        // The length test is needed as well as useful: the comparison below reads as many parts of
        // the name as the query has, and a shorter name would be overrun.
        if (name.size() < query.qualifiedName.size() || outline.parameters != query.parameters) {
            continue;
        }
        // Compares from the last part backwards, so a query may leave out outer scopes:
        // PixelBlends::Normal matches pixcomp::PixelBlends::Normal. Functions in different scopes
        // can therefore both match, and all of them are returned.
        if (std::equal(query.qualifiedName.rbegin(), query.qualifiedName.rend(), name.rbegin())) {
            // The results point into the caller's vector and stay valid only while it is neither
            // changed nor destroyed.
            found.push_back(&outline);
        }
    }
    return found;
}

}  // namespace pixcomp::debuginfo

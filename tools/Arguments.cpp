/*
 * Walks a subcommand's arguments with one shared position, next_, and turns their text into
 * numbers. Flag and Value both ask AtOption first and move on only over what they match or over
 * "--", so a caller can try one option after another on the same argument. The Parse functions
 * report a status and never throw UsageError themselves; ReadFloat and ReadPoint turn that status
 * into a UsageError that quotes the text.
 */
#include "Arguments.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "ToolError.h"

namespace pixcomp::tool {
namespace {

// A dash that strtod reads on as a sign: "-0.5", "-.5", "-4,2", "-inf" and "-nan" are values
// (even bad ones, which the value's parser then refuses), "-o" and "--mode" are options.
bool StartsNumber(const std::string& text) {
    if (text.size() < 2 || text[0] != '-') return false;
    char* stop = nullptr;
    std::strtod(text.c_str(), &stop);
    // strtod leaves stop at the start when it reads nothing, as for "-o"; "-4,2" stops at the
    // comma, 2 characters in, which is enough.
    return stop - text.c_str() >= 2;
}

std::string Quoted(std::string_view what, std::string_view text) {
    return std::string(what) + " '" + std::string(text) + "'";
}

}  // namespace

// Not a pure query: it steps over the first "--", and from then on every argument is an operand, a
// second "--" included. A lone "-" is too short to be an option.
bool Arguments::AtOption() {
    if (Done() || optionsEnded_) return false;
    const std::string& argument = arguments_[next_];
    if (argument == "--") {
        optionsEnded_ = true;
        ++next_;
        return false;
    }
    return argument.size() > 1 && argument[0] == '-' && !StartsNumber(argument);
}

bool Arguments::Flag(std::string_view shortName, std::string_view longName) {
    if (!AtOption()) return false;
    const std::string& argument = arguments_[next_];
    if (argument != shortName && argument != longName) return false;
    ++next_;
    return true;
}

std::optional<std::string> Arguments::Value(std::string_view shortName, std::string_view longName) {
    if (!AtOption()) return std::nullopt;
    const std::string& argument = arguments_[next_];
    const std::string joined = std::string(longName) + "=";
    // The joined form may carry an empty value: "--output=" returns "", not nullopt.
    if (argument.starts_with(joined)) {
        ++next_;
        return argument.substr(joined.size());
    }
    // An empty shortName stands for an option with only a long spelling.
    if (argument != longName && (shortName.empty() || argument != shortName)) return std::nullopt;
    if (next_ + 1 >= arguments_.size()) throw UsageError(argument + " needs a value");
    // The following argument is taken whatever it looks like, so "-o -" gives "-" and a value may
    // start with a dash.
    next_ += 2;
    return arguments_[next_ - 1];
}

// Compares the text exactly, so two spellings of one option count as the same only if the caller
// passes one name for both.
void OnceOnly::Mark(std::string_view option) {
    if (std::ranges::find(seen_, option) != seen_.end()) {
        throw UsageError(std::string(option) + " is given twice" + scope_);
    }
    seen_.emplace_back(option);
}

ParsedNumber<int32_t> ParseInt32(std::string_view text) {
    ParsedNumber<int32_t> parsed;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, parsed.value);
    // Trailing text wins over overflow: from_chars reads past all the digits even when they do not
    // fit, so "2147483648" is out of range but "2147483648x" is not a number.
    if (text.empty() || stop != end) return parsed;
    if (error == std::errc::result_out_of_range) parsed.status = NumberStatus::OutOfRange;
    if (error == std::errc()) parsed.status = NumberStatus::Number;
    return parsed;
}

namespace {

// The decimal notation alone: an optional sign, digits with at most one point (at least one
// digit in all) and an optional exponent. strtof would also take hexadecimal ("0x10"), "inf",
// "nan" and leading blanks. Returns whether any digit before the exponent is non-zero.
std::optional<bool> DecimalMantissaIsNonZero(std::string_view text) {
    size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    bool digits = false, nonZero = false, point = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c >= '0' && c <= '9') {
            digits = true;
            nonZero |= c != '0';
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!digits) return std::nullopt;
    // An exponent mark needs digits after it: "1e5" passes, "1e" and "1e+" do not. A second point,
    // as in "1.2.3", ended the loop above and fails the length check below.
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        const size_t exponent = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == exponent) return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    return nonZero;
}

}  // namespace

ParsedNumber<float> ParseFloat(std::string_view text) {
    ParsedNumber<float> parsed;
    const auto nonZero = DecimalMantissaIsNonZero(text);
    if (!nonZero) return parsed;
    // strtof needs a terminating null, which a string_view does not promise.
    const std::string copy(text);
    errno = 0;
    parsed.value = std::strtof(copy.c_str(), nullptr);
    // ERANGE alone is not enough, since strtof may also set it for tiny results that are still
    // usable; only an infinite result means overflow.
    const bool overflowed = errno == ERANGE && std::isinf(parsed.value);
    // A value like 1e-50 is not 0, but the nearest float is: reading it as 0 would change what
    // was asked for, so it is out of range like a value too large.
    const bool underflowed = *nonZero && parsed.value == 0.0f;
    parsed.status = overflowed || underflowed ? NumberStatus::OutOfRange : NumberStatus::Number;
    return parsed;
}

ParsedNumber<std::pair<int32_t, int32_t>> ParsePoint(std::string_view text) {
    ParsedNumber<std::pair<int32_t, int32_t>> parsed;
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) return parsed;
    const auto x = ParseInt32(text.substr(0, comma));
    const auto y = ParseInt32(text.substr(comma + 1));
    // Checked before the range, so "99999999999,x" is not a point rather than out of range. In
    // "1,2,3" the second part is "2,3", which also fails here.
    if (x.status == NumberStatus::NotANumber || y.status == NumberStatus::NotANumber) {
        return parsed;
    }
    parsed.status = x && y ? NumberStatus::Number : NumberStatus::OutOfRange;
    parsed.value = {x.value, y.value};
    return parsed;
}

float ReadFloat(std::string_view what, std::string_view text) {
    const auto parsed = ParseFloat(text);
    // ParseFloat keeps the converted value when out of range, which tells the two cases apart:
    // "1e-50" leaves 0, "1e39" leaves infinity.
    if (parsed.status == NumberStatus::OutOfRange && parsed.value == 0.0f) {
        throw UsageError(Quoted(what, text) +
                         " is out of range (too close to 0: the smallest 32-bit float above 0 is "
                         "about 1.4e-45)");
    }
    if (parsed.status == NumberStatus::OutOfRange) {
        throw UsageError(Quoted(what, text) +
                         " is out of range (a 32-bit float goes up to about 3.4e38)");
    }
    if (!parsed) throw UsageError(Quoted(what, text) + " is not a number");
    return parsed.value;
}

std::pair<int32_t, int32_t> ReadPoint(std::string_view what, std::string_view text) {
    const auto parsed = ParsePoint(text);
    if (parsed.status == NumberStatus::OutOfRange) {
        throw UsageError(Quoted(what, text) +
                         " is out of range (X and Y go from -2147483648 to 2147483647)");
    }
    if (!parsed) {
        throw UsageError(Quoted(what, text) + " is not a point (X,Y with two integers)");
    }
    return parsed.value;
}

}  // namespace pixcomp::tool

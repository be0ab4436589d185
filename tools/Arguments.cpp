#include "Arguments.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "ToolError.h"

namespace pixcomp::tool {
namespace {

// A dash that strtod reads on as a sign: "-0.5", "-.5", "-4,2", "-inf" and "-nan" are values
// (even bad ones, which the value's parser then refuses), "-o" and "--mode" are options.
bool StartsNumber(const std::string& text) {
    if (text.size() < 2 || text[0] != '-') return false;
    char* stop = nullptr;
    std::strtod(text.c_str(), &stop);
    return stop - text.c_str() >= 2;
}

std::string Quoted(std::string_view what, std::string_view text) {
    return std::string(what) + " '" + std::string(text) + "'";
}

}  // namespace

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
    if (argument.starts_with(joined)) {
        ++next_;
        return argument.substr(joined.size());
    }
    if (argument != longName && (shortName.empty() || argument != shortName)) return std::nullopt;
    if (next_ + 1 >= arguments_.size()) throw UsageError(argument + " needs a value");
    next_ += 2;
    return arguments_[next_ - 1];
}

ParsedNumber<int32_t> ParseInt32(std::string_view text) {
    ParsedNumber<int32_t> parsed;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, parsed.value);
    if (text.empty() || stop != end) return parsed;
    if (error == std::errc::result_out_of_range) parsed.status = NumberStatus::OutOfRange;
    if (error == std::errc()) parsed.status = NumberStatus::Number;
    return parsed;
}

ParsedNumber<float> ParseFloat(std::string_view text) {
    ParsedNumber<float> parsed;
    // strtof would skip leading blanks; the whole text must be the number.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return parsed;
    const std::string copy(text);
    char* stop = nullptr;
    errno = 0;
    parsed.value = std::strtof(copy.c_str(), &stop);
    if (*stop != '\0') return parsed;
    const bool overflowed = errno == ERANGE && std::isinf(parsed.value);
    if (overflowed) parsed.status = NumberStatus::OutOfRange;
    if (!overflowed && std::isfinite(parsed.value)) parsed.status = NumberStatus::Number;
    return parsed;
}

ParsedNumber<std::pair<int32_t, int32_t>> ParsePoint(std::string_view text) {
    ParsedNumber<std::pair<int32_t, int32_t>> parsed;
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) return parsed;
    const auto x = ParseInt32(text.substr(0, comma));
    const auto y = ParseInt32(text.substr(comma + 1));
    if (x.status == NumberStatus::NotANumber || y.status == NumberStatus::NotANumber) {
        return parsed;
    }
    parsed.status = x && y ? NumberStatus::Number : NumberStatus::OutOfRange;
    parsed.value = {x.value, y.value};
    return parsed;
}

float ReadFloat(std::string_view what, std::string_view text) {
    const auto parsed = ParseFloat(text);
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

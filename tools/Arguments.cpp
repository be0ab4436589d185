#include "Arguments.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "ToolError.h"

namespace pixcomp::tool {
namespace {

bool StartsNumber(std::string_view text) {
    return text.size() > 1 && (std::isdigit(static_cast<unsigned char>(text[1])) || text[1] == '.');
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

std::optional<int32_t> ParseInt32(std::string_view text) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
    return value;
}

std::optional<float> ParseFloat(std::string_view text) {
    const std::string copy(text);
    char* stop = nullptr;
    errno = 0;
    const float value = std::strtof(copy.c_str(), &stop);
    if (copy.empty() || *stop != '\0' || errno == ERANGE) return std::nullopt;
    return value;
}

std::optional<std::pair<int32_t, int32_t>> ParsePoint(std::string_view text) {
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto x = ParseInt32(text.substr(0, comma));
    const auto y = ParseInt32(text.substr(comma + 1));
    if (!x || !y) return std::nullopt;
    return std::pair{*x, *y};
}

}  // namespace pixcomp::tool

#include <pixcomp/documents/Numbers.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace pixcomp::documents {

ParsedNumber<int32_t> ParseInt32(std::string_view text) {
    ParsedNumber<int32_t> parsed;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, parsed.value);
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
    const std::string copy(text);
    errno = 0;
    parsed.value = std::strtof(copy.c_str(), nullptr);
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
    if (x.status == NumberStatus::NotANumber || y.status == NumberStatus::NotANumber) {
        return parsed;
    }
    parsed.status = x && y ? NumberStatus::Number : NumberStatus::OutOfRange;
    parsed.value = {x.value, y.value};
    return parsed;
}

}  // namespace pixcomp::documents

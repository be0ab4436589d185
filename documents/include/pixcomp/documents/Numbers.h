// Whole-text number parsers, for what a document's attributes and a command line hold alike.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

namespace pixcomp::documents {

// What a whole-text number parser found: nothing may follow the number.
enum class NumberStatus { Number, NotANumber, OutOfRange };

template <class T>
struct ParsedNumber {
    NumberStatus status = NumberStatus::NotANumber;
    T value{};

    explicit operator bool() const { return status == NumberStatus::Number; }
};

// A signed 32-bit integer in decimal digits, with an optional minus sign.
ParsedNumber<int32_t> ParseInt32(std::string_view text);
// A finite 32-bit float in decimal notation ("0.5", "-.5", "2e-3"): hexadecimal, "nan" and
// "inf" are no numbers here. A value beyond the largest float is out of range, and so is a
// non-zero value whose nearest float is 0; one that falls between 0 and the smallest normal float
// is read as the nearest float.
ParsedNumber<float> ParseFloat(std::string_view text);
// "X,Y" with two signed 32-bit integers; out of range when either is.
ParsedNumber<std::pair<int32_t, int32_t>> ParsePoint(std::string_view text);

}  // namespace pixcomp::documents

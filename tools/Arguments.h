// The command line of one subcommand, read front to back, and the value parsers its options use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pixcomp::tool {

class Arguments {
  public:
    explicit Arguments(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

    bool Done() const { return next_ >= arguments_.size(); }

    // True when the next argument is one of the spellings (e.g. "-h", "--help"); consumes it.
    bool Flag(std::string_view shortName, std::string_view longName);
    // The value of "-o V", "--output V" or "--output=V" when the next argument is that option;
    // throws UsageError when the value is missing.
    std::optional<std::string> Value(std::string_view shortName, std::string_view longName);
    // True when the next argument looks like an option: a dash that does not start a number
    // ("-0.5", "-4,2" and "-inf" are values), and not after "--".
    bool AtOption();
    std::string Next() { return arguments_[next_++]; }

  private:
    std::vector<std::string> arguments_;
    size_t next_ = 0;
    bool optionsEnded_ = false;
};

// What a whole-text number parser found: nothing may follow the number.
enum class NumberStatus { Number, NotANumber, OutOfRange };

template <class T>
struct ParsedNumber {
    NumberStatus status = NumberStatus::NotANumber;
    T value{};

    explicit operator bool() const { return status == NumberStatus::Number; }
};

// A signed 32-bit integer in decimal.
ParsedNumber<int32_t> ParseInt32(std::string_view text);
// A finite 32-bit float: "nan" and "inf" are no numbers here, and a value beyond the largest
// float is out of range (one too small to tell from 0 is read as the nearest float).
ParsedNumber<float> ParseFloat(std::string_view text);
// "X,Y" with two signed 32-bit integers; out of range when either is.
ParsedNumber<std::pair<int32_t, int32_t>> ParsePoint(std::string_view text);

// ParseFloat and ParsePoint for the argument called `what` ("FACTOR", "--at"); throw UsageError
// "WHAT 'TEXT' is not a number" or "... is out of range (...)".
float ReadFloat(std::string_view what, std::string_view text);
std::pair<int32_t, int32_t> ReadPoint(std::string_view what, std::string_view text);

}  // namespace pixcomp::tool

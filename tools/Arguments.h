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
    // True when the next argument looks like an option: a dash that does not start a number, and
    // not after "--".
    bool AtOption();
    std::string Next() { return arguments_[next_++]; }

  private:
    std::vector<std::string> arguments_;
    size_t next_ = 0;
    bool optionsEnded_ = false;
};

// Whole-text parsers: nothing may follow the number.
std::optional<int32_t> ParseInt32(std::string_view text);
std::optional<float> ParseFloat(std::string_view text);
// "X,Y" with two signed 32-bit integers.
std::optional<std::pair<int32_t, int32_t>> ParsePoint(std::string_view text);

}  // namespace pixcomp::tool

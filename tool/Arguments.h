// The command line of one subcommand, read front to back, and the value parsers its options use.
#pragma once

#include <pixcomp/documents/Numbers.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pixcomp::tool {

using documents::NumberStatus;
using documents::ParseFloat;
using documents::ParseInt32;
using documents::ParsePoint;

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

// The options met so far in one scope (a whole command line, or one layer's options): each may
// be given once, so that a second value is refused instead of silently replacing the first.
class OnceOnly {
  public:
    // `scope` ends the message, e.g. " for one layer".
    explicit OnceOnly(std::string scope = "") : scope_(std::move(scope)) {}
    // Throws UsageError "OPTION is given twice" when `option` was marked before.
    void Mark(std::string_view option);

  private:
    std::string scope_;
    std::vector<std::string> seen_;
};

// ParseFloat and ParsePoint for the argument called `what` ("FACTOR", "--at"); throw UsageError
// "WHAT 'TEXT' is not a number" or "... is out of range (...)".
float ReadFloat(std::string_view what, std::string_view text);
std::pair<int32_t, int32_t> ReadPoint(std::string_view what, std::string_view text);

}  // namespace pixcomp::tool

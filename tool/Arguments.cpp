/*
 * Walks a subcommand's arguments with one cursor, next_, and turns option values into numbers or
 * points. Flag and Value both ask AtOption first and leave the cursor on an option they don't
 * recognise, so a caller can try one option after another on the same argument. Bad input ends in
 * a UsageError that names the argument.
 */
#include "Arguments.h"

#include <pixcomp/documents/Messages.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "ToolError.h"

namespace pixcomp::tool {

using documents::kInt32Limits;
using documents::OutOfRange;
using documents::Quoted;

namespace {

// A dash that strtod reads on as a sign: "-0.5", "-.5", "-4,2", "-inf" and "-nan" are values
// (even bad ones, which the value's parser then refuses), "-o" and "--mode" are options.
bool StartsNumber(const std::string& text) {
    if (text.size() < 2 || text[0] != '-') return false;
    char* stop = nullptr;
    std::strtod(text.c_str(), &stop);
    // strtod leaves stop at the start when it reads nothing, so "-o" gives 0, while "-4,2" stops
    // at the comma and gives 2: the dash and a digit.
    return stop - text.c_str() >= 2;
}

// "WHAT 'TEXT'": the argument named and its value as given.
std::string Named(std::string_view what, std::string_view text) {
    return std::string(what) + " " + Quoted(text);
}

}  // namespace

bool Arguments::AtOption() {
    if (Done() || optionsEnded_) return false;
    const std::string& argument = arguments_[next_];
    // Only the first "--" is consumed; later ones count as values. Consuming it may leave Done()
    // true, so check that again before Next().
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
    // Only the long spelling takes "=". "--output=" yields an empty string, not nullopt.
    const std::string joined = std::string(longName) + "=";
    if (argument.starts_with(joined)) {
        ++next_;
        return argument.substr(joined.size());
    }
    if (argument != longName && (shortName.empty() || argument != shortName)) return std::nullopt;
    // Whatever follows is taken as the value, even if it starts with a dash.
    if (next_ + 1 >= arguments_.size()) throw UsageError(argument + " needs a value");
    next_ += 2;
    return arguments_[next_ - 1];
}

void OnceOnly::Mark(std::string_view option) {
    // Compares exact text, so callers must pass the same spelling for an option's short and long
    // forms.
    if (std::ranges::find(seen_, option) != seen_.end()) {
        throw UsageError(std::string(option) + " is given twice" + scope_);
    }
    seen_.emplace_back(option);
}

float ReadFloat(std::string_view what, std::string_view text) {
    const auto parsed = ParseFloat(text);
    // Underflow and overflow share one status; a value of 0 tells them apart, so this test comes
    // first.
    if (parsed.status == NumberStatus::OutOfRange && parsed.value == 0.0f) {
        throw UsageError(OutOfRange(Named(what, text),
                                    "too close to 0: the smallest 32-bit float above 0 is about "
                                    "1.4e-45"));
    }
    if (parsed.status == NumberStatus::OutOfRange) {
        throw UsageError(OutOfRange(Named(what, text), "a 32-bit float goes up to about 3.4e38"));
    }
    if (!parsed) throw UsageError(Named(what, text) + " is not a number");
    return parsed.value;
}

std::pair<int32_t, int32_t> ReadPoint(std::string_view what, std::string_view text) {
    const auto parsed = ParsePoint(text);
    // Tested before the general failure so that the message gives the integer limits.
    if (parsed.status == NumberStatus::OutOfRange) {
        throw UsageError(OutOfRange(Named(what, text), kInt32Limits));
    }
    if (!parsed) {
        throw UsageError(Named(what, text) + " is not a point (X,Y with two integers)");
    }
    return parsed.value;
}

}  // namespace pixcomp::tool

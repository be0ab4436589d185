// The one kind of failure the tool reports: a subject (usually a file) and the reason, printed as
// one line "pixcomp: SUBJECT: REASON" with a non-zero exit status.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace pixcomp::tool {

class ToolError : public std::runtime_error {
  public:
    ToolError(std::string subject, const std::string& reason)
        : std::runtime_error(subject.empty() ? reason : subject + ": " + reason),
          subject_(std::move(subject)) {}

    const std::string& Subject() const { return subject_; }

  private:
    std::string subject_;
};

// A mistake on the command line; the tool adds a pointer to the subcommand's --help.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Exit statuses. `empty` answers "not empty" with 1, so failures use 2 throughout.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitNotEmpty = 1;
inline constexpr int kExitFailure = 2;

}  // namespace pixcomp::tool

// The failures the tool reports: its own and the documents' (a subject, usually a file, and the
// reason), printed as one line "pixcomp: SUBJECT: REASON" with a non-zero exit status, and the
// mistakes of a command line.
#pragma once

#include <pixcomp/documents/Error.h>

#include <stdexcept>

namespace pixcomp::tool {

using ToolError = documents::Error;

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

// What the single-image subcommands share: positional files, an optional -o, and nothing else.
#pragma once

#include <string>
#include <vector>

#include "Arguments.h"

namespace pixcomp::tool {

struct FilesAndOutput {
    std::vector<std::string> positionals;
    std::string output;  // empty when -o was not given
};

// Reads positionals and -o/--output; throws UsageError for any other option, for a positional
// count other than `count`, and for a missing -o when `needsOutput`.
FilesAndOutput ReadFilesAndOutput(Arguments& arguments, size_t count, bool needsOutput);

}  // namespace pixcomp::tool

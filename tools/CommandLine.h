// What the single-image subcommands share: positional files, an optional -o and nothing else,
// and the read-change-write of one image.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Image.h"
#include "PixcompLibrary.h"

namespace pixcomp::tool {

// How a second -o is named when it is refused.
inline constexpr const char* kOutputOption = "-o/--output";

struct FilesAndOutput {
    std::vector<std::string> positionals;
    std::string output;  // empty when -o was not given
};

// Reads positionals and -o/--output; throws UsageError for any other option, for a positional
// count other than `count`, and for a missing -o when `needsOutput`.
FilesAndOutput ReadFilesAndOutput(Arguments& arguments, size_t count, bool needsOutput);

// Reads `input`, changes it in place with one routine of the library and writes `output` ("-"
// for standard output, opened first); a failure report names `input`.
void RewriteImage(const std::string& input, const std::string& output,
                  const std::function<void(const PixcompLibrary&, Image&)>& change);

}  // namespace pixcomp::tool

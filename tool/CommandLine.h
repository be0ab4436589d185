// What the single-image subcommands share: positional files, an optional -o and nothing else,
// and the read-change-write of one image.
#pragma once

#include <pixcomp/documents/Image.h>
#include <pixcomp/documents/Png.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Arguments.h"
#include "PixcompLibrary.h"

namespace pixcomp::tool {

// An input path of "-" is standard input, named so in messages.
inline constexpr const char* kStandardInputPath = "-";
inline constexpr const char* kStandardInputName = "standard input";

// The name messages give the input `path`: the path, or "standard input" for "-".
std::string InputName(const std::string& path);

// Reads the PNG file at `path`, or standard input for "-"; throws ToolError naming it.
Image ReadInput(const std::string& path);

// Standard input's bytes to its end; throws ToolError naming it when a read fails.
std::string ReadStandardInput();

// Decodes the PNG in `bytes`, read from the input `path` ("-" for standard input).
Image DecodeInput(const std::string& bytes, const std::string& path);
// --jobs N and --compression C, when the next argument is one of them, stored in `writing`;
// returns false for any other argument. Throws UsageError for a value it does not take or for an
// option `options` met before.
bool ReadWritingOption(Arguments& arguments, OnceOnly& options, documents::PngWriting& writing);

// The most threads --jobs takes.
inline constexpr int kMaxJobs = 1024;

// How a second -o is named when it is refused.
inline constexpr const char* kOutputOption = "-o/--output";

// The value of -o/--output when it is the next argument; throws UsageError when `options` met it
// before.
std::optional<std::string> ReadOutputOption(Arguments& arguments, OnceOnly& options);

struct FilesAndOutput {
    std::vector<std::string> positionals;
    std::string output;  // empty when -o was not given
};

// Reads positionals and -o/--output; throws UsageError for any other option, for a positional
// count other than `count`, and for a missing -o when `needsOutput`.
FilesAndOutput ReadFilesAndOutput(Arguments& arguments, size_t count, bool needsOutput);

// ReadFilesAndOutput for a command that writes no file: throws UsageError "COMMAND writes no
// file; drop -o" when -o is given.
std::vector<std::string> ReadFilesWithoutOutput(Arguments& arguments, size_t count,
                                                const std::string& command);

// Reads `input`, changes it in place with one routine of the library and writes `output` ("-"
// for standard output, opened first); a failure report names `input`.
void RewriteImage(const std::string& input, const std::string& output,
                  const std::function<void(const PixcompLibrary&, Image&)>& change);

}  // namespace pixcomp::tool

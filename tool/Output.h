// Where a subcommand's image goes: standard output for "-" (refused on a terminal, where a PNG
// would show as noise), the null device written straight (to check inputs without keeping the
// result), else an AtomicFile. It is opened before any input is read, so that a path that
// cannot be written fails at once, not after a long merge.
#pragma once

#include <pixcomp/documents/Image.h>
#include <pixcomp/documents/Merge.h>
#include <pixcomp/documents/Png.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "AtomicFile.h"

namespace pixcomp::tool {

inline constexpr const char* kStandardOutputName = "standard output";

class Output {
  public:
    // Throws ToolError naming `path` when it cannot be written. The image is written as
    // `writing` says, by default at the default compression on every core the process may use.
    explicit Output(const std::string& path, const documents::PngWriting& writing = {});

    const documents::PngWriting& Writing() const { return writing_; }

    std::FILE* Stream() const;
    // The name for messages: the path, or "standard output".
    const std::string& Name() const { return name_; }
    // Where the subcommand's own report lines go: standard error while the image takes standard
    // output, so that the two never mix.
    std::FILE* Report() const { return toStandardOutput_ ? stderr : stdout; }

    // The file renamed into place, or standard output flushed; throws ToolError naming it.
    void Commit();

  private:
    std::string name_;
    bool toStandardOutput_ = false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> nullDevice_{nullptr, std::fclose};
    documents::PngWriting writing_;
    std::optional<AtomicFile> file_;
};

// Writes `image` as a PNG to `output` and commits it; throws ToolError naming the output.
void WritePng(Output& output, const documents::Image& image);

// The line a merge reports once it has written `canvas` to `output`.
void PrintCanvas(const Output& output, const documents::Canvas& canvas);

}  // namespace pixcomp::tool

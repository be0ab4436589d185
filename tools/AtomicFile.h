// An output file that appears whole or not at all: it is written under a temporary name in the
// same folder and renamed into place on Commit, so a failure never leaves a half-written file.
#pragma once

#include <cstdio>
#include <string>

namespace pixcomp::tool {

class AtomicFile {
  public:
    // Creates the temporary; throws ToolError naming `path` when the folder refuses it.
    explicit AtomicFile(std::string path);
    // Without Commit the temporary is removed and `path` is left as it was.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    std::FILE* Stream() const { return stream_; }
    const std::string& Path() const { return path_; }

    // Flushes to disk and renames into place; throws ToolError naming `path` on any failure.
    void Commit();

  private:
    void Discard();

    std::string path_;
    std::string temporaryPath_;
    std::FILE* stream_ = nullptr;
};

}  // namespace pixcomp::tool

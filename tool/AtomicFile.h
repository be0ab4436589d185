// An output file that appears whole or not at all: it is written under a temporary name beside
// its target and renamed into place on Commit, so a failure never leaves a half-written file.
// Only a regular file is ever replaced: a symlink is written through, to its target, and any
// other kind of file (a FIFO, a device, a folder) is refused before anything is created. The
// temporary is removed when the tool fails, returns early or is stopped by SIGINT, SIGTERM or
// SIGHUP.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace pixcomp::tool {

class AtomicFile {
  public:
    // Creates the temporary; throws ToolError naming `path` when the path cannot be written.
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
    std::string target_;  // path_ with its symlinks followed: the file that is replaced
    std::string temporaryPath_;
    mode_t mode_ = 0;  // the replaced file's permissions, or the usual ones for a new file
    std::FILE* stream_ = nullptr;
};

}  // namespace pixcomp::tool

#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "ToolError.h"

namespace pixcomp::tool {
namespace {

// ".NAME.XXXXXX" beside NAME: a hidden name in the same folder, so the rename stays on one file
// system and is atomic.
std::string TemporaryTemplate(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + ".XXXXXX";
}

ToolError WriteFailure(const std::string& path, int error) {
    return ToolError(path, std::string("cannot write: ") + std::strerror(error));
}

// mkstemp creates the file for its owner only; an output file gets the usual mode.
int ReadUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<int>(mask);
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    if (path_.empty() || path_.back() == '/') throw ToolError(path_, "not a file name");
    std::string name = TemporaryTemplate(path_);
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int descriptor = mkstemp(buffer.data());
    if (descriptor < 0) throw WriteFailure(path_, errno);
    temporaryPath_ = buffer.data();
    stream_ = fdopen(descriptor, "wb");
    if (stream_ == nullptr) {
        const int error = errno;
        close(descriptor);
        unlink(temporaryPath_.c_str());
        throw WriteFailure(path_, error);
    }
}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    if (!temporaryPath_.empty()) unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
}

void AtomicFile::Commit() {
    const int mode = 0666 & ~ReadUmask();
    int error = 0;
    if (std::fflush(stream_) != 0 || fsync(fileno(stream_)) != 0 ||
        fchmod(fileno(stream_), static_cast<mode_t>(mode)) != 0) {
        error = errno;
    }
    if (std::fclose(stream_) != 0 && error == 0) error = errno;
    stream_ = nullptr;
    if (error == 0 && std::rename(temporaryPath_.c_str(), path_.c_str()) != 0) error = errno;
    if (error != 0) {
        Discard();
        throw WriteFailure(path_, error);
    }
    temporaryPath_.clear();
}

}  // namespace pixcomp::tool

#include "AtomicFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "ToolError.h"

namespace pixcomp::tool {
namespace {

constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGTERM};
// As many links as the kernel follows before it gives ELOOP.
constexpr int kMaxLinkHops = 40;

// The temporary that a stop signal must remove. Set and cleared only while the stop signals
// are blocked, so the handler sees a whole path or none.
std::atomic<const char*> pendingTemporary{nullptr};

void RemoveTemporaryAndStop(int signal) {
    if (const char* path = pendingTemporary.load()) unlink(path);
    // The handler was installed with SA_RESETHAND: raised again, the signal ends the process
    // with its usual status once this handler returns.
    raise(signal);
}

void InstallStopHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signal : kStopSignals) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue;  // e.g. under nohup: stays ignored
        struct sigaction handler {};
        handler.sa_handler = RemoveTemporaryAndStop;
        handler.sa_flags = SA_RESETHAND;
        sigemptyset(&handler.sa_mask);
        sigaction(signal, &handler, nullptr);
    }
}

// Holds the stop signals back while the temporary and its record change together.
class StopSignalsHeld {
  public:
    StopSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : kStopSignals) sigaddset(&held, signal);
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~StopSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

  private:
    sigset_t previous_;
};

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// ".NAME.XXXXXX" beside NAME: a hidden name in the same folder, so the rename stays on one file
// system and is atomic.
std::string TemporaryTemplate(const std::string& path) {
    const std::string folder = FolderOf(path);
    return folder + "." + path.substr(folder.size()) + ".XXXXXX";
}

ToolError WriteFailure(const std::string& path, const std::string& reason) {
    return ToolError(path, "cannot write: " + reason);
}

ToolError WriteFailure(const std::string& path, int error) {
    return WriteFailure(path, std::strerror(error));
}

// The file a write to `path` lands on: symlinks followed one by one, a relative target read
// from the link's own folder. A dangling link leads to the file it names, which is created.
std::string FollowLinks(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat status {};
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        std::vector<char> target(static_cast<size_t>(status.st_size) + 1);
        const ssize_t length = readlink(current.c_str(), target.data(), target.size());
        if (length < 0) throw WriteFailure(path, errno);
        const std::string next(target.data(), static_cast<size_t>(length));
        current = next.starts_with('/') ? next : FolderOf(current) + next;
    }
    throw WriteFailure(path, ELOOP);
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// mkstemp creates the file for its owner only; a new output file gets the usual mode.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The permissions the written file gets: those of the regular file it replaces, or the usual
// ones. Anything else at `target` is refused, and nothing has been created yet.
mode_t CheckTarget(const std::string& path, const std::string& target) {
    struct stat status {};
    if (stat(target.c_str(), &status) != 0) return NewFileMode();
    if (S_ISREG(status.st_mode)) return status.st_mode & 07777;
    const std::string kind = KindOf(status.st_mode);
    const bool linked = target != path;
    throw WriteFailure(path, (linked ? "links to " : "is ") + kind + ", not a regular file");
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    if (path_.empty() || path_.back() == '/') throw ToolError(path_, "not a file name");
    target_ = FollowLinks(path_);
    mode_ = CheckTarget(path_, target_);
    InstallStopHandlers();
    std::string name = TemporaryTemplate(target_);
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    int descriptor = -1;
    {
        const StopSignalsHeld held;
        descriptor = mkstemp(buffer.data());
        if (descriptor < 0) throw WriteFailure(path_, errno);
        temporaryPath_ = buffer.data();
        pendingTemporary.store(temporaryPath_.c_str());
    }
    stream_ = fdopen(descriptor, "wb");
    if (stream_ == nullptr) {
        const int error = errno;
        close(descriptor);
        Discard();
        throw WriteFailure(path_, error);
    }
}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    const StopSignalsHeld held;
    if (!temporaryPath_.empty()) unlink(temporaryPath_.c_str());
    pendingTemporary.store(nullptr);
    temporaryPath_.clear();
}

void AtomicFile::Commit() {
    int error = 0;
    if (std::fflush(stream_) != 0 || fsync(fileno(stream_)) != 0 ||
        fchmod(fileno(stream_), mode_) != 0) {
        error = errno;
    }
    if (std::fclose(stream_) != 0 && error == 0) error = errno;
    stream_ = nullptr;
    if (error != 0) {
        Discard();
        throw WriteFailure(path_, error);
    }
    const StopSignalsHeld held;
    if (std::rename(temporaryPath_.c_str(), target_.c_str()) != 0) {
        error = errno;
        Discard();
        throw WriteFailure(path_, error);
    }
    pendingTemporary.store(nullptr);
    temporaryPath_.clear();
}

}  // namespace pixcomp::tool

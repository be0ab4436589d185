#include "AtomicFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "TestStops.h"
#include "ToolError.h"

namespace pixcomp::tool {
namespace {

constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGTERM};
// As many links as the kernel follows before it gives ELOOP.
constexpr int kMaxLinkHops = 40;

// The temporary that a stop signal must remove. Set and cleared only while the stop signals
// are blocked, so the handler sees a whole path or none; the handler takes it with an exchange,
// so that it is removed once however many signals come.
std::atomic<const char*> pendingTemporary{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);
bool stopInHandlerForTests = false;

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : kStopSignals) sigaddset(&signals, signal);
    return signals;
}

// Runs with all three stop signals blocked (the handler's mask), so it never runs inside itself:
// a second signal, the same or another, waits until this one has ended the process. The
// disposition is reset here rather than with SA_RESETHAND, which resets it as the signal is taken
// but before the mask is applied, so that a second signal arriving in between would end the
// process by default before the temporary is removed.
void RemoveTemporaryAndStop(int signal) {
    if (stopInHandlerForTests) raise(SIGSTOP);
    if (const char* path = pendingTemporary.exchange(nullptr)) unlink(path);
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigemptyset(&usual.sa_mask);
    sigaction(signal, &usual, nullptr);
    // Blocked until this handler returns; then it ends the process with its usual status.
    raise(signal);
}

void InstallStopHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    stopInHandlerForTests = StopsAt(moment::kHandlingSignal);
    for (int signal : kStopSignals) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue;  // e.g. under nohup: stays ignored
        struct sigaction handler {};
        handler.sa_handler = RemoveTemporaryAndStop;
        handler.sa_mask = StopSignals();
        sigaction(signal, &handler, nullptr);
    }
}

// Holds the stop signals back while the temporary and its record change together.
class StopSignalsHeld {
  public:
    StopSignalsHeld() {
        const sigset_t held = StopSignals();
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~StopSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    const sigset_t& BlockedOutside() const { return previous_; }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

  private:
    sigset_t previous_;
};

// A stop signal waiting only for the window to end (one that the tool was started with blocked
// stays blocked after it too, and does not count).
bool StopSignalPending(const sigset_t& blockedOutside) {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    for (int signal : kStopSignals) {
        if (sigismember(&pending, signal) && !sigismember(&blockedOutside, signal)) return true;
    }
    return false;
}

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

// Why the temporary beside `target` could not be created. When the folder is missing, the
// system's own words say so; when it is there, they would mislead (a folder such as /proc answers
// ENOENT to any new name), so the message says that it is the temporary, in that folder, that
// cannot be made.
ToolError TemporaryFailure(const std::string& path, const std::string& target, int error) {
    const std::string folder = FolderOf(target).empty() ? "./" : FolderOf(target);
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return WriteFailure(path, error);
    }
    const std::string reason =
        error == ENOENT ? std::string("the folder takes no new files") : std::strerror(error);
    return WriteFailure(
        path, "cannot create the temporary file beside it in " + folder + " (" + reason + ")");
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
    // mkstemp fills in the name's last six characters where it stands, so nothing is allocated
    // between creating the file and recording it.
    temporaryPath_ = TemporaryTemplate(target_);
    int descriptor = -1;
    {
        const StopSignalsHeld held;
        descriptor = mkstemp(temporaryPath_.data());
        if (descriptor < 0) {
            const int error = errno;
            temporaryPath_.clear();
            throw TemporaryFailure(path_, target_, error);
        }
        StopHereForTests(moment::kTemporaryCreated);
        pendingTemporary.store(temporaryPath_.c_str());
    }
    StopHereForTests(moment::kOutputOpened);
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
    StopHereForTests(moment::kRenaming);
    // A stop signal that came while the file was finished waits here: the interrupt wins, the
    // old file stays as it was, and the signal ends the tool once it is let through.
    if (StopSignalPending(held.BlockedOutside())) {
        Discard();
        throw ToolError(path_, "interrupted");
    }
    if (std::rename(temporaryPath_.c_str(), target_.c_str()) != 0) {
        error = errno;
        Discard();
        throw WriteFailure(path_, std::string("cannot rename the finished temporary onto it: ") +
                                      std::strerror(error));
    }
    pendingTemporary.store(nullptr);
    temporaryPath_.clear();
}

}  // namespace pixcomp::tool

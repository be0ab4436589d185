/*
 * Gives the commands one destination for a PNG, whether standard output, the null device or a
 * named file. The constructor picks the kind, Stream hands out the matching stream, and Commit
 * must come last, once everything is written.
 */
#include "Output.h"

#include <pixcomp/documents/Png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "TestStops.h"
#include "ToolError.h"

namespace pixcomp::tool {

namespace {

// The null device, however it is reached (/dev/null, a link to it): it keeps nothing, so there
// is nothing to replace and no temporary to make.
bool IsNullDevice(const std::string& path) {
    struct stat target {
    }, null{};
    // stat follows links, and comparing st_rdev matches the device instead of the path. A path
    // that does not exist yet fails the first stat and is treated as an ordinary file.
    return stat(path.c_str(), &target) == 0 && S_ISCHR(target.st_mode) &&
           stat("/dev/null", &null) == 0 && target.st_rdev == null.st_rdev;
}

void Flush(std::FILE* stream, const std::string& name) {
    // ferror also catches a write that failed earlier, when this last flush has nothing left to
    // report.
    if (std::fflush(stream) != 0 || std::ferror(stream)) {
        throw ToolError(name, std::string("cannot write: ") + std::strerror(errno));
    }
}

}  // namespace

Output::Output(const std::string& path, const documents::PngWriting& writing)
    : name_(path == "-" ? kStandardOutputName : path),
      toStandardOutput_(path == "-"),
      writing_(writing) {
    if (toStandardOutput_) {
        if (isatty(STDOUT_FILENO)) {
            throw ToolError(name_,
                            "is a terminal, which shows a PNG as noise: give -o FILE.png, or "
                            "send standard output to a file or a pipe");
        }
    } else if (IsNullDevice(path)) {
        nullDevice_.reset(std::fopen(path.c_str(), "wb"));
        if (!nullDevice_)
            throw ToolError(name_, std::string("cannot write: ") + std::strerror(errno));
    } else {
        file_.emplace(path);
    }
}

std::FILE* Output::Stream() const {
    if (file_) return file_->Stream();
    return nullDevice_ ? nullDevice_.get() : stdout;
}

// Streams without a file_ are flushed here, so an error still held in the buffer is thrown and not
// lost.
void Output::Commit() {
    if (file_) {
        file_->Commit();
        return;
    }
    Flush(Stream(), name_);
}

void WritePng(Output& output, const documents::Image& image) {
    documents::WritePng(
        output.Stream(), output.Name(), image, [] { StopHereForTests(moment::kWriting); },
        output.Writing());
    // Reached only if the encoding did not throw, so a failed write is never committed.
    output.Commit();
}

void PrintCanvas(const Output& output, const documents::Canvas& canvas) {
    std::fprintf(output.Report(), "%s: canvas x=%d y=%d width=%d height=%d\n",
                 output.Name().c_str(), canvas.rect.x, canvas.rect.y, canvas.rect.width,
                 canvas.rect.height);
}

}  // namespace pixcomp::tool

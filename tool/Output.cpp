#include "Output.h"

#include <pixcomp/documents/Png.h>

#include <cerrno>
#include <cstring>

#include "TestStops.h"
#include "ToolError.h"

namespace pixcomp::tool {

Output::Output(const std::string& path, const documents::PngWriting& writing)
    : name_(path == "-" ? "standard output" : path), writing_(writing) {
    if (path != "-") file_.emplace(path);
}

void Output::Commit() {
    if (file_) {
        file_->Commit();
        return;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        throw ToolError(name_, std::string("cannot write: ") + std::strerror(errno));
    }
}

void WritePng(Output& output, const documents::Image& image) {
    documents::WritePng(
        output.Stream(), output.Name(), image, [] { StopHereForTests(moment::kWriting); },
        output.Writing());
    output.Commit();
}

void PrintCanvas(const Output& output, const documents::Canvas& canvas) {
    std::fprintf(output.Report(), "%s: canvas x=%d y=%d width=%d height=%d\n",
                 output.Name().c_str(), canvas.rect.x, canvas.rect.y, canvas.rect.width,
                 canvas.rect.height);
}

}  // namespace pixcomp::tool

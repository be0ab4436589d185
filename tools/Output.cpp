/*
 * Writes either to a file that appears only on Commit or, for -, to standard output, where Commit
 * can just flush and report failure.
 */
#include "Output.h"

#include <cerrno>
#include <cstring>

#include "ToolError.h"

namespace pixcomp::tool {

Output::Output(const std::string& path) : name_(path == "-" ? "standard output" : path) {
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

}  // namespace pixcomp::tool

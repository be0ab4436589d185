#include "Progress.h"

#include <unistd.h>

#include <cstdio>

namespace pixcomp::tool {
namespace {

// Back to the start of the line and wipe it to its end.
constexpr const char* kRewriteLine = "\r\033[K";

}  // namespace

bool TerminalProgress::Shows(int64_t pixels) const {
    return pixels >= kProgressPixels && isatty(STDERR_FILENO) == 1;
}

void TerminalProgress::Draw(const std::string& text) {
    std::fprintf(stderr, "%spixcomp: %s", kRewriteLine, text.c_str());
    std::fflush(stderr);
}

void TerminalProgress::Wipe() { std::fputs(kRewriteLine, stderr); }

}  // namespace pixcomp::tool

// The tool's display of a long stage's progress (reading a file, merging, writing): one line of
// standard error that redraws itself and is wiped when the stage ends. Shown only when standard
// error is a terminal and the stage handles at least kProgressPixels pixels: a short run, a pipe
// or a log file sees nothing.
#pragma once

#include <pixcomp/documents/Progress.h>

#include <cstdint>
#include <string>

namespace pixcomp::tool {

inline constexpr int64_t kProgressPixels = int64_t{1} << 22;  // 2048 x 2048

class TerminalProgress : public documents::ProgressDisplay {
  public:
    bool Shows(int64_t pixels) const override;
    void Draw(const std::string& text) override;
    void Wipe() override;
};

}  // namespace pixcomp::tool

// How far a long stage has come (reading a file, merging, writing), told on one line of standard
// error that redraws itself and is wiped when the stage ends. Shown only when standard error is a
// terminal and the stage handles at least kProgressPixels pixels: a short run, a pipe or a log
// file sees nothing.
#pragma once

#include <cstdint>
#include <string>

namespace pixcomp::tool {

inline constexpr int64_t kProgressPixels = int64_t{1} << 22;  // 2048 x 2048

class Progress {
  public:
    Progress() = default;
    // Wipes the line when it was shown.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `stage` says what happens ("reading base.png"); `steps` is how many Advance calls make the
    // whole stage, 0 for a stage that has no steps to count.
    void Start(std::string stage, int64_t pixels, int64_t steps);
    // One more step done; the line is redrawn only when its percentage changes.
    void Advance();

  private:
    void Draw(const std::string& text) const;

    std::string stage_;
    int64_t steps_ = 0;
    int64_t done_ = 0;
    int shownPercent_ = 0;
    bool shown_ = false;
};

}  // namespace pixcomp::tool

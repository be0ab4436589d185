// How far a long stage has come (reading a PNG, merging, writing one). The readers and the merge
// count their steps here; the program decides whether and how a stage is shown by setting a
// display (the tool draws one line on a terminal). With none set, nothing is shown.
#pragma once

#include <cstdint>
#include <string>

namespace pixcomp::documents {

class ProgressDisplay {
  public:
    virtual ~ProgressDisplay() = default;
    // Whether a stage that handles `pixels` pixels is shown at all.
    virtual bool Shows(int64_t pixels) const = 0;
    // Shows `text` in place of what was shown before.
    virtual void Draw(const std::string& text) = 0;
    // Takes away what was shown, once its stage ends.
    virtual void Wipe() = 0;
};

// The display every stage started from now on goes to, or nullptr for none; the display must
// outlive those stages.
void SetProgressDisplay(ProgressDisplay* display);

class Progress {
  public:
    Progress() = default;
    // Wipes the display when the stage was shown.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // `stage` says what happens ("reading base.png"); `steps` is how many Advance calls make the
    // whole stage, 0 for a stage that has no steps to count.
    void Start(std::string stage, int64_t pixels, int64_t steps);
    // One more step done; the display is redrawn only when the percentage changes.
    void Advance();

  private:
    void Draw(const std::string& text) const;

    ProgressDisplay* display_ = nullptr;  // while the stage is shown
    std::string stage_;
    int64_t steps_ = 0;
    int64_t done_ = 0;
    int shownPercent_ = 0;
};

}  // namespace pixcomp::documents

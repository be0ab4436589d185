/*
 * Turns counted steps into a percentage on one display shared by the whole process: Start decides
 * from the pixel count whether to show anything, Advance redraws when the whole percent changes,
 * and the destructor wipes the display.
 */
#include <pixcomp/documents/Progress.h>

#include <utility>

namespace pixcomp::documents {
namespace {

ProgressDisplay* chosenDisplay = nullptr;

}  // namespace

void SetProgressDisplay(ProgressDisplay* display) { chosenDisplay = display; }

void Progress::Start(std::string stage, int64_t pixels, int64_t steps) {
    stage_ = std::move(stage);
    steps_ = steps;
    done_ = 0;
    shownPercent_ = 0;
    display_ = chosenDisplay != nullptr && chosenDisplay->Shows(pixels) ? chosenDisplay : nullptr;
    Draw(steps_ > 0 ? stage_ + ": 0%" : stage_ + "...");
}

Progress::~Progress() {
    if (display_ != nullptr) display_->Wipe();
}

void Progress::Advance() {
    ++done_;
    if (display_ == nullptr || steps_ <= 0) return;
    const int percent = static_cast<int>(done_ * 100 / steps_);
    // Integer division rounds down: of 300 steps, the second still gives 0 and draws nothing, the
    // third draws 1%.
    if (percent == shownPercent_) return;
    shownPercent_ = percent;
    Draw(stage_ + ": " + std::to_string(percent) + "%");
}

void Progress::Draw(const std::string& text) const {
    if (display_ != nullptr) display_->Draw(text);
}

}  // namespace pixcomp::documents

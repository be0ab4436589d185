/*
 * Start resets the counters and decides once whether the stage is shown; Advance, Draw and the
 * destructor all follow that decision.
 */
#include "Progress.h"

#include <unistd.h>

#include <cstdio>

namespace pixcomp::tool {
namespace {

// Back to the start of the line and wipe it to its end.
constexpr const char* kRewriteLine = "\r\033[K";

}  // namespace

void Progress::Start(std::string stage, int64_t pixels, int64_t steps) {
    stage_ = std::move(stage);
    steps_ = steps;
    done_ = 0;
    shownPercent_ = 0;
    shown_ = pixels >= kProgressPixels && isatty(STDERR_FILENO) == 1;
    Draw(steps_ > 0 ? stage_ + ": 0%" : stage_ + "...");
}

Progress::~Progress() {
    if (shown_) std::fputs(kRewriteLine, stderr);
}

void Progress::Advance() {
    ++done_;
    if (!shown_ || steps_ <= 0) return;
    // Multiplying first keeps the integer division from dropping to zero: step 1 of 3 gives 100 /
    // 3 = 33.
    const int percent = static_cast<int>(done_ * 100 / steps_);
    // With 1000 steps, only every tenth call gets past this check.
    if (percent == shownPercent_) return;
    shownPercent_ = percent;
    Draw(stage_ + ": " + std::to_string(percent) + "%");
}

void Progress::Draw(const std::string& text) const {
    if (!shown_) return;
    std::fprintf(stderr, "%spixcomp: %s", kRewriteLine, text.c_str());
    std::fflush(stderr);
}

}  // namespace pixcomp::tool

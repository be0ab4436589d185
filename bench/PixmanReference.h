// pixman's nearest operators on the same stacks, for comparison. Built only when pixman's
// headers are found; otherwise every query answers "not available".
#pragma once

#include <cstdint>
#include <vector>

#include "Stacks.h"

namespace pixcomp::bench {

bool PixmanAvailable();
// Whether pixman has an operator for this BlendModes value (or for the mixed stack).
bool PixmanHasOperator(int mode);

class PixmanStack {
  public:
    explicit PixmanStack(const Stack& stack);
    ~PixmanStack();
    PixmanStack(const PixmanStack&) = delete;
    PixmanStack& operator=(const PixmanStack&) = delete;

    // Clears the canvas and composites every layer with the operator for `mode` (for -1 each
    // layer's own mode in turn), bottom layer first.
    void Composite(int mode);
    // The same with each layer's own BlendModes value.
    void Composite(const std::vector<int>& modes);
    const uint32_t* Canvas() const { return canvas_.data(); }

  private:
    std::vector<std::vector<uint32_t>> premultiplied_;
    std::vector<void*> images_;
    std::vector<uint32_t> canvas_;
    void* canvasImage_ = nullptr;
    int width_ = 0, height_ = 0;
};

}  // namespace pixcomp::bench

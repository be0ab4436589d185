// Running the merge's row kernels beside the one-lane kernel they must equal.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "merge/MergeKernels.h"
#include "support/SixteenLanes.h"

namespace pixcomp::merge::testing {

// The row kernels under test: the eight-lane ones, or in a suite's sixteen-lane build
// (PIXCOMP_TEST_SIXTEEN_LANES, linked with the library's RowKernels16.cpp) the sixteen-lane ones,
// whose every test is skipped where the processor does not run them.
#ifdef PIXCOMP_TEST_SIXTEEN_LANES
inline RowKernel TestRowKernelFor(int32_t mode) {
    return kSixteenLaneRowKernels[blend::KernelIndex(mode)];
}

class SixteenLanesRequired : public ::testing::Environment {
  public:
    void SetUp() override {
        if (!test::SixteenLanesRunHere()) GTEST_SKIP() << test::kNoSixteenLanes;
    }
};
inline ::testing::Environment* const kSixteenLanesRequired =
    ::testing::AddGlobalTestEnvironment(new SixteenLanesRequired);
#else
inline RowKernel TestRowKernelFor(int32_t mode) { return RowKernelFor(mode); }
#endif

// The one-lane kernel of each mode, and its row kernel, by BlendModes value.
struct ModeKernels {
    blend::BlendKernel<Scalar> pixel;
    RowKernel row;
};

inline ModeKernels KernelsFor(int32_t mode) {
    return {blend::KernelFor<Scalar>(mode), TestRowKernelFor(mode)};
}

// Blends `layer` onto `canvas` with the row kernel and compares every pixel with the one-lane
// kernel applied to the same pair. Returns the index of the first difference, or -1.
inline int64_t FirstDifference(const ModeKernels& kernels, const std::vector<uint32_t>& canvas,
                               const std::vector<uint32_t>& layer, std::vector<uint32_t>& scratch) {
    scratch = canvas;
    kernels.row(reinterpret_cast<const Color32*>(layer.data()),
                reinterpret_cast<Color32*>(scratch.data()), OneRow(int32_t(layer.size())));
    for (size_t i = 0; i < layer.size(); ++i) {
        const uint32_t expected = uint32_t(kernels.pixel(int32_t(canvas[i]), int32_t(layer[i])));
        if (scratch[i] != expected) return int64_t(i);
    }
    return -1;
}

inline std::string Hex(uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", word);
    return text;
}

}  // namespace pixcomp::merge::testing

// Every mode's row kernel (eight lanes, shortcuts decided lane by lane, one-lane tail)
// against the one-lane kernel, on random rows of every length from 0 to 67 built from pixel-art
// runs and random pixels.
#include <random>

#include "merge/KernelTesting.h"

namespace pixcomp::merge::testing {
namespace {

uint32_t PixelOfKind(std::mt19937& random, int kind) {
    const uint32_t word = random();
    switch (kind) {
        case 0:
            return 0;  // clear
        case 1:
            return word | 0xFF000000u;  // opaque
        case 2:
            return word & 0x00FFFFFFu;  // transparent with colour
        case 3:
            return (word & 0x00FFFFFFu) | 0x80000000u;  // half transparent
        default:
            return word;
    }
}

// Runs of one kind that change after `runLength` pixels on average.
std::vector<uint32_t> RandomRow(std::mt19937& random, int length, uint32_t runLength = 12) {
    std::vector<uint32_t> row(length);
    int kind = int(random() % 5);
    for (uint32_t& pixel : row) {
        if (random() % runLength == 0) kind = int(random() % 5);
        pixel = PixelOfKind(random, kind);
    }
    return row;
}

// Long runs, as in pixel art, and a kind per pixel, where a group mixes every kind in its lanes.
TEST(MergeKernelsTest, RowKernelsEqualTheOneLaneKernelForEveryMode) {
    std::mt19937 random(31);
    std::vector<uint32_t> scratch;
    for (int32_t mode = -1; mode <= BlendModes_Count; ++mode) {
        const ModeKernels kernels = KernelsFor(mode);
        for (int n = 0; n < 6000; ++n) {
            const int length = int(random() % 68);
            const uint32_t runLength = n % 2 == 0 ? 12 : 1;
            const std::vector<uint32_t> canvas = RandomRow(random, length, runLength);
            const std::vector<uint32_t> layer = RandomRow(random, length, runLength);
            const int64_t at = FirstDifference(kernels, canvas, layer, scratch);
            ASSERT_EQ(at, -1) << "mode " << mode << " length " << length << " canvas "
                              << Hex(canvas[at]) << " layer " << Hex(layer[at]);
        }
    }
}

// Several runs in one call, the layer stepping forward and the canvas back as in the merge's
// memory order, give what the runs give one call each.
TEST(MergeKernelsTest, BlocksOfRunsEqualTheirRunsOneByOne) {
    std::mt19937 random(33);
    for (int32_t mode = 0; mode < BlendModes_Count; ++mode) {
        const RowKernel kernel = RowKernelFor(mode);
        for (int n = 0; n < 40; ++n) {
            const int32_t count = int32_t(random() % 40), rows = 1 + int32_t(random() % 6);
            const int32_t layerStep = count + int32_t(random() % 3);
            const int32_t canvasStep = count + int32_t(random() % 3);
            const std::vector<uint32_t> layer = RandomRow(random, layerStep * rows);
            const std::vector<uint32_t> canvas = RandomRow(random, canvasStep * rows);
            std::vector<uint32_t> block = canvas, oneByOne = canvas;
            const auto* layerPixels = reinterpret_cast<const Color32*>(layer.data());
            kernel(layerPixels, reinterpret_cast<Color32*>(block.data()) + canvasStep * (rows - 1),
                   Runs{count, rows, layerStep, -int64_t{canvasStep}});
            for (int32_t row = 0; row < rows; ++row) {
                kernel(layerPixels + layerStep * row,
                       reinterpret_cast<Color32*>(oneByOne.data()) + canvasStep * (rows - 1 - row),
                       OneRun(count));
            }
            ASSERT_EQ(block, oneByOne) << "mode " << mode << ", " << rows << " runs of " << count;
        }
    }
}

// Whole groups of eight of one kind on both sides, where the shortcuts apply.
TEST(MergeKernelsTest, UniformGroupsTakeTheShortcutsWithTheSameBytes) {
    std::mt19937 random(32);
    std::vector<uint32_t> scratch;
    for (int32_t mode = 0; mode < BlendModes_Count; ++mode) {
        const ModeKernels kernels = KernelsFor(mode);
        for (int canvasKind = 0; canvasKind < 6; ++canvasKind) {
            for (int layerKind = 0; layerKind < 5; ++layerKind) {
                for (int n = 0; n < 200; ++n) {
                    std::vector<uint32_t> canvas(16), layer(16);
                    for (int i = 0; i < 16; ++i) {
                        // Kind 5 mixes clear and opaque canvas pixels within one group.
                        const int kind = canvasKind == 5 ? int(random() % 2) : canvasKind;
                        canvas[i] = PixelOfKind(random, kind);
                        layer[i] = PixelOfKind(random, layerKind);
                    }
                    ASSERT_EQ(FirstDifference(kernels, canvas, layer, scratch), -1)
                        << "mode " << mode << " canvas kind " << canvasKind << " layer kind "
                        << layerKind;
                }
            }
        }
    }
}

}  // namespace
}  // namespace pixcomp::merge::testing

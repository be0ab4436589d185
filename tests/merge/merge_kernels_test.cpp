// Every mode's row kernel (strips of 32 decided together, groups of eight decided lane by lane,
// one-lane tail) against the one-lane kernel: on random rows of every length from 0 to 67 built
// from pixel-art stretches and random pixels, on strips that are uniform but for one lane at every
// position, and through the transparent-layer step for every canvas alpha and channel.
#include <random>
#include <span>

#include "merge/KernelTesting.h"
#include "support/PixelKinds.h"

namespace pixcomp::merge::testing {
namespace {

using test::PixelKind;

// The kinds of a random row: clear, opaque, transparent with colour, half transparent, any word.
constexpr PixelKind kRowKinds[] = {PixelKind::Zero, PixelKind::Opaque,
                                   PixelKind::TransparentColoured, PixelKind::Half,
                                   PixelKind::Random};

// Stretches of one kind that change after `stretch` pixels on average.
std::vector<uint32_t> RandomRow(std::mt19937& random, int length, uint32_t stretch = 12) {
    return test::RandomPixels(random, size_t(length), kRowKinds, stretch);
}

// Long stretches, as in pixel art, and a kind per pixel, where a group mixes every kind in its
// lanes.
TEST(MergeKernelsTest, RowKernelsEqualTheOneLaneKernelForEveryMode) {
    std::mt19937 random(31);
    std::vector<uint32_t> scratch;
    for (int32_t mode = -1; mode <= BlendModes_Count; ++mode) {
        const ModeKernels kernels = KernelsFor(mode);
        for (int n = 0; n < 6000; ++n) {
            const int length = int(random() % 68);
            const uint32_t stretch = n % 2 == 0 ? 12 : 1;
            const std::vector<uint32_t> canvas = RandomRow(random, length, stretch);
            const std::vector<uint32_t> layer = RandomRow(random, length, stretch);
            const int64_t at = FirstDifference(kernels, canvas, layer, scratch);
            ASSERT_EQ(at, -1) << "mode " << mode << " length " << length << " canvas "
                              << Hex(canvas[at]) << " layer " << Hex(layer[at]);
        }
    }
}

// Several rows in one call, the layer stepping forward and the canvas back as in the merge's
// memory order, give what the rows give one call each.
TEST(MergeKernelsTest, RowSetsEqualTheirRowsOneByOne) {
    std::mt19937 random(33);
    for (int32_t mode = 0; mode < BlendModes_Count; ++mode) {
        const RowKernel kernel = TestRowKernelFor(mode);
        for (int n = 0; n < 40; ++n) {
            const int32_t count = int32_t(random() % 40), rows = 1 + int32_t(random() % 6);
            const int32_t layerStep = count + int32_t(random() % 3);
            const int32_t canvasStep = count + int32_t(random() % 3);
            const std::vector<uint32_t> layer = RandomRow(random, layerStep * rows);
            const std::vector<uint32_t> canvas = RandomRow(random, canvasStep * rows);
            std::vector<uint32_t> block = canvas, oneByOne = canvas;
            const auto* layerPixels = reinterpret_cast<const Color32*>(layer.data());
            kernel(layerPixels, reinterpret_cast<Color32*>(block.data()) + canvasStep * (rows - 1),
                   RowSet{count, rows, layerStep, -int64_t{canvasStep}});
            for (int32_t row = 0; row < rows; ++row) {
                kernel(layerPixels + layerStep * row,
                       reinterpret_cast<Color32*>(oneByOne.data()) + canvasStep * (rows - 1 - row),
                       OneRow(count));
            }
            ASSERT_EQ(block, oneByOne) << "mode " << mode << ", " << rows << " rows of " << count;
        }
    }
}

// Whole groups of eight of one kind on both sides, where the shortcuts apply.
TEST(MergeKernelsTest, UniformGroupsTakeTheShortcutsWithTheSameBytes) {
    // Canvas pixels of each kind of a row alone, and clear and opaque ones mixed in one group.
    static constexpr PixelKind kZeroOrOpaque[] = {PixelKind::Zero, PixelKind::Opaque};
    std::vector<std::span<const PixelKind>> canvasKinds;
    for (size_t k = 0; k < std::size(kRowKinds); ++k) {
        canvasKinds.push_back(std::span(kRowKinds).subspan(k, 1));
    }
    canvasKinds.push_back(kZeroOrOpaque);
    std::mt19937 random(32);
    std::vector<uint32_t> scratch;
    for (int32_t mode = 0; mode < BlendModes_Count; ++mode) {
        const ModeKernels kernels = KernelsFor(mode);
        for (size_t canvasKind = 0; canvasKind < canvasKinds.size(); ++canvasKind) {
            for (const PixelKind layerKind : kRowKinds) {
                for (int n = 0; n < 200; ++n) {
                    std::vector<uint32_t> canvas(16), layer(16);
                    for (int i = 0; i < 16; ++i) {
                        canvas[i] = test::RandomPixel(canvasKinds[canvasKind], random);
                        layer[i] = test::RandomPixel(layerKind, random);
                    }
                    ASSERT_EQ(FirstDifference(kernels, canvas, layer, scratch), -1)
                        << "mode " << mode << " canvas kinds " << canvasKind << " layer kind "
                        << Name(layerKind);
                }
            }
        }
    }
}

// A layer pixel of alpha 0 composites to a value of the canvas pixel alone; the transparent-layer
// step must give the whole step's bits for every canvas alpha and channel, whatever the layer
// colour.
TEST(MergeKernelsTest, TransparentLayerStepEqualsTheStepForEveryCanvasAlphaAndChannel) {
    const blend::BlendKernel<Scalar> normal = blend::KernelFor<Scalar>(BlendModes_Normal);
    constexpr uint32_t kLayerColors[] = {0, 0x00FFFFFFu, 0x00123456u};
    for (uint32_t alpha = 0; alpha < 256; ++alpha) {
        alignas(32) uint32_t prev[256], out[256];
        for (uint32_t c = 0; c < 256; ++c) {
            prev[c] = (alpha << 24) | (c << 16) | ((255 - c) << 8) | (c ^ 0x5A);
        }
        for (uint32_t c = 0; c < 256; c += 8) {
            const I8 word{_mm256_load_si256(reinterpret_cast<const __m256i*>(prev + c))};
            _mm256_store_si256(reinterpret_cast<__m256i*>(out + c),
                               TransparentLayerStep<Avx2>(word).v);
        }
        for (uint32_t c = 0; c < 256; ++c) {
            for (uint32_t color : kLayerColors) {
                const uint32_t expected = uint32_t(normal(int32_t(prev[c]), int32_t(color)));
                ASSERT_EQ(out[c], expected) << "canvas " << Hex(prev[c]) << " layer " << Hex(color);
                ASSERT_EQ(uint32_t(TransparentLayerStep<Scalar>(int32_t(prev[c]))), expected)
                    << "canvas " << Hex(prev[c]);
            }
        }
    }
}

// A strip of 32 layer pixels of one kind over canvas pixels of one kind, with one lane of
// another kind at every position, inside rows of 32 to 100 pixels so that the strips start at
// every offset and meet groups and tails: each shortcut of a strip is taken or refused by one
// lane.
TEST(MergeKernelsTest, StripsThatMixAtEveryPositionEqualTheOneLaneKernel) {
    using enum PixelKind;
    struct Kinds {
        PixelKind layer, canvas;
    };
    // All-zero layer words, which every mode settles as a strip, beside the words next to them
    // (alpha 0, red 0 or 1), which Normal's transparent strip takes and the other modes' strip
    // only over an opaque canvas strip. The odd lane refuses such a strip by one alpha step: a
    // canvas pixel of alpha 253 or 254, a layer pixel of alpha 1 or 2.
    constexpr Kinds kUniform[] = {{Opaque, Opaque},
                                  {Opaque, Zero},
                                  {Zero, Opaque},
                                  {Zero, Zero},
                                  {TransparentFaint, Zero},
                                  {TransparentFaint, Opaque},
                                  {TransparentFaint, Half},
                                  {Zero, Half},
                                  {TransparentColoured, Opaque},
                                  {TransparentColoured, Zero},
                                  {Zero, TransparentColoured},
                                  {Opaque, Random}};
    constexpr Kinds kOdd[] = {{Opaque, Half},
                              {Zero, Half},
                              {Half, Zero},
                              {TransparentColoured, TransparentColoured},
                              {Random, Random},
                              {Zero, TransparentColoured},
                              {TransparentFaint, TransparentColoured},
                              {TransparentColoured, InsideEdges},
                              {InsideEdges, Opaque},
                              {Opaque, Zero}};
    std::mt19937 random(34);
    std::vector<uint32_t> scratch;
    const auto pixel = [&](PixelKind kind) { return test::RandomPixel(kind, random); };
    for (int32_t mode = 0; mode < BlendModes_Count; ++mode) {
        const ModeKernels kernels = KernelsFor(mode);
        for (const Kinds uniform : kUniform) {
            for (const Kinds odd : kOdd) {
                for (int at = 0; at < 32; ++at) {
                    const int length = 32 + int(random() % 69), start = int(random() % 33);
                    std::vector<uint32_t> canvas(length), layer(length);
                    for (int i = 0; i < length; ++i) {
                        const bool isOdd = i == start + at;
                        layer[i] = pixel(isOdd ? odd.layer : uniform.layer);
                        canvas[i] = pixel(isOdd ? odd.canvas : uniform.canvas);
                    }
                    const int64_t first = FirstDifference(kernels, canvas, layer, scratch);
                    ASSERT_EQ(first, -1)
                        << "mode " << mode << " length " << length << " at " << first << " canvas "
                        << Hex(canvas[first]) << " layer " << Hex(layer[first]);
                }
            }
        }
    }
}

// Strips of clear layer pixels (all-zero words), which every mode settles from the canvas alone,
// over canvas pixels of every alpha and channel value, and over the words at the edges of the ones
// a transparent layer pixel leaves as they are (clear, alpha 255), one per strip among such words.
TEST(MergeKernelsTest, ClearLayerStripsEqualTheOneLaneKernelForEveryCanvasAlphaAndChannel) {
    std::vector<uint32_t> canvas(65536), scratch;
    for (uint32_t i = 0; i < 65536; ++i) {
        const uint32_t c = i & 0xFF;
        canvas[i] = ((i >> 8) << 24) | ((c ^ 0xC3) << 16) | ((255 - c) << 8) | c;
    }
    constexpr uint32_t kEdges[] = {0x00000001u, 0x00000100u, 0x00010000u, 0x00FFFFFFu,
                                   0x01000000u, 0x7FFFFFFFu, 0x80000000u, 0xFEFFFFFFu,
                                   0xFE000000u, 0xFF000000u, 0xFFFFFFFFu, 0x00000000u};
    for (uint32_t filler : {0x00000000u, 0xFFFFFFFFu, 0xFF000000u}) {
        for (uint32_t edge : kEdges) {
            for (int i = 0; i < kStripPixels; ++i) canvas.push_back(i == 13 ? edge : filler);
        }
    }
    const std::vector<uint32_t> layer(canvas.size(), 0);
    for (int32_t mode = 0; mode < BlendModes_Count; ++mode) {
        const int64_t first = FirstDifference(KernelsFor(mode), canvas, layer, scratch);
        ASSERT_EQ(first, -1) << "mode " << mode << " canvas " << Hex(canvas[first]);
    }
}

}  // namespace
}  // namespace pixcomp::merge::testing

// What the texture suites share: numbered images, the stated opacity arithmetic, and a fixture
// that runs AddOpacity over a list of alphas.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "support/PixcompTest.h"

namespace pixcomp::test {

// Pixels whose words are their indices, so a flip's result reads as a list of source indices.
inline std::vector<Color32> Numbered(int count) {
    std::vector<Color32> pixels(count);
    for (int i = 0; i < count; ++i) pixels[i] = FromWord(static_cast<uint32_t>(i));
    return pixels;
}

inline std::vector<uint32_t> Words(const std::vector<Color32>& pixels) {
    std::vector<uint32_t> words;
    for (const Color32& pixel : pixels) words.push_back(Word(pixel));
    return words;
}

// The stated new alpha: the low eight bits of the truncated product. For an opacity in [0, 1]
// the product never leaves 0..255, so the cast is defined.
inline int StatedAlpha(int alpha, float opacity) {
    const float product = static_cast<float>(alpha) * opacity;
    return static_cast<int>(static_cast<uint32_t>(static_cast<int32_t>(product)) & 255u);
}

// Every float of [0, 1] whose bit pattern is a multiple of stride, and 1 itself: each binade is
// visited about 2^23 / stride times.
inline std::vector<float> UnitOpacities(uint32_t stride) {
    std::vector<float> opacities;
    const uint32_t one = std::bit_cast<uint32_t>(1.0f);
    for (uint32_t bits = 0; bits < one; bits += stride) {
        opacities.push_back(std::bit_cast<float>(bits));
    }
    opacities.push_back(1.0f);
    return opacities;
}

inline std::vector<int> AllAlphas() {
    std::vector<int> alphas(256);
    for (int a = 0; a < 256; ++a) alphas[a] = a;
    return alphas;
}

class AddOpacityTest : public HostTest {
  protected:
    PixcompAddOpacityFn addOpacity = Entry<PixcompAddOpacityFn>(PIXCOMP_ID_TextureTasks_AddOpacity);

    // The alphas after AddOpacity of pixels with the given alphas; checks r, g, b stay.
    std::vector<int> Alphas(const std::vector<int>& alphas, float opacity) {
        std::vector<Color32> pixels;
        for (size_t i = 0; i < alphas.size(); ++i) {
            pixels.push_back({static_cast<uint8_t>(i), 17, 250, static_cast<uint8_t>(alphas[i])});
        }
        NativeArray view = Host().View(pixels.data(), static_cast<int32_t>(pixels.size()));
        addOpacity(&view, opacity);
        std::vector<int> result;
        for (size_t i = 0; i < pixels.size(); ++i) {
            EXPECT_EQ(pixels[i].r, static_cast<uint8_t>(i));
            EXPECT_EQ(pixels[i].g, 17);
            EXPECT_EQ(pixels[i].b, 250);
            result.push_back(pixels[i].a);
        }
        return result;
    }
};

}  // namespace pixcomp::test

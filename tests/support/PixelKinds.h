// The kinds of pixel word (r in bits 0-7, g 8-15, b 16-23, a 24-31) that send a blend down its
// different paths: the shortcuts for opaque and transparent pixels, the alphas beside them, and the
// whole computation. One seeded way to draw each kind, and rows of them, so that every suite that
// mixes kinds names them alike. Like Sampling.h it includes nothing of the library or the host.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace pixcomp::test {

enum class PixelKind {
    Zero,                 // the all-zero word: clear (transparent and colourless)
    Opaque,               // alpha 255, any colour
    TransparentColoured,  // alpha 0, any colour
    TransparentFaint,     // alpha 0, red 0 or 1: the all-zero word or the least word beside it
    Half,                 // alpha 128, any colour
    Translucent,          // alpha 1 to 254, any colour
    NearEdges,            // alpha 0, 1, 128, 254 or 255: at or next to the shortcuts' alphas
    ColourlessNearEdges,  // the alphas of NearEdges with no colour
    InsideEdges,          // alpha 1, 2, 128, 253 or 254: translucent, next to the shortcuts' alphas
    Random,               // any word
};

inline const char* Name(PixelKind kind) {
    constexpr const char* kNames[] = {
        "zero",        "opaque",     "transparent coloured",  "transparent faint", "half",
        "translucent", "near edges", "colourless near edges", "inside edges",      "random"};
    return kNames[int(kind)];
}

inline uint32_t WithAlpha(uint32_t word, uint32_t alpha) {
    return (word & 0x00FFFFFFu) | alpha << 24;
}

// Every kind draws one word for its colour (which the colourless kinds drop), and the kinds of
// several alphas one more for the alpha.
inline uint32_t RandomPixel(PixelKind kind, std::mt19937& random) {
    constexpr uint32_t kNearEdges[] = {0, 1, 128, 254, 255};
    constexpr uint32_t kInsideEdges[] = {1, 2, 128, 253, 254};
    const uint32_t word = random();
    switch (kind) {
        case PixelKind::Zero:
            return 0;
        case PixelKind::Opaque:
            return WithAlpha(word, 255);
        case PixelKind::TransparentColoured:
            return WithAlpha(word, 0);
        case PixelKind::TransparentFaint:
            return word & 1;
        case PixelKind::Half:
            return WithAlpha(word, 128);
        case PixelKind::Translucent:
            return WithAlpha(word, 1 + random() % 254);
        case PixelKind::NearEdges:
            return WithAlpha(word, kNearEdges[random() % 5]);
        case PixelKind::ColourlessNearEdges:
            return WithAlpha(0, kNearEdges[random() % 5]);
        case PixelKind::InsideEdges:
            return WithAlpha(word, kInsideEdges[random() % 5]);
        case PixelKind::Random:
            break;
    }
    return word;
}

// One of `kinds`, a kind named twice drawn twice as often; one kind alone takes no draw.
inline PixelKind PickKind(std::span<const PixelKind> kinds, std::mt19937& random) {
    if (kinds.size() == 1) return kinds[0];
    return kinds[std::uniform_int_distribution<int>(0, int(kinds.size()) - 1)(random)];
}

// A pixel of a kind picked from `kinds`.
inline uint32_t RandomPixel(std::span<const PixelKind> kinds, std::mt19937& random) {
    return RandomPixel(PickKind(kinds, random), random);
}

// `count` pixels of kinds picked from `kinds`: with `runLength` 1 a kind per pixel; above it in
// runs of one kind, as in pixel art, that end after `runLength` pixels on average.
inline std::vector<uint32_t> RandomPixels(std::mt19937& random, size_t count,
                                          std::span<const PixelKind> kinds,
                                          uint32_t runLength = 1) {
    std::vector<uint32_t> words(count);
    if (runLength == 1) {
        for (uint32_t& word : words) word = RandomPixel(kinds, random);
        return words;
    }
    PixelKind kind = PickKind(kinds, random);
    for (uint32_t& word : words) {
        if (random() % runLength == 0) kind = PickKind(kinds, random);
        word = RandomPixel(kind, random);
    }
    return words;
}

}  // namespace pixcomp::test

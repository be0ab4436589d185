// What every black-box suite shares: the library under test, loaded once per process and bound to
// the reference host, a fixture that gives each test a host in its default state, and printers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>

#include "pixcomp/abi.h"
#include "pixcomp/host.h"
#include "support/SixteenLanes.h"

namespace pixcomp::test {

// The object named by PIXCOMP_LIBRARY (or the build's default), initialized with the host.
host::Library& Library();

// The same library built with the merge's fast path compiled out (PIXCOMP_PLAIN_LIBRARY), loaded
// beside the first for differential tests.
host::Library& PlainLibrary();

// The fast path again, built with bands of 4 KB of canvas and runs of at most three layers
// (PIXCOMP_SMALL_BANDS_LIBRARY), so that small canvases take several bands.
host::Library& SmallBandsLibrary();

// The fast path built to blend with the eight-lane kernels (PIXCOMP_LANES8_LIBRARY) or with the
// sixteen-lane ones (PIXCOMP_LANES16_LIBRARY) whatever the processor runs. Load the second only
// where SixteenLanesRunHere().
host::Library& Lanes8Library();
host::Library& Lanes16Library();

template <class Fn>
Fn Entry(const char* id) {
    return Library().Entry<Fn>(id);
}

class HostTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    host::Host& Host() { return host::Host::Instance(); }
};

inline uint32_t Word(Color32 pixel) {
    uint32_t word;
    std::memcpy(&word, &pixel, sizeof word);
    return word;
}

inline Color32 FromWord(uint32_t word) {
    Color32 pixel;
    std::memcpy(&pixel, &word, sizeof pixel);
    return pixel;
}

}  // namespace pixcomp::test

inline bool operator==(const Color32& a, const Color32& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

inline std::ostream& operator<<(std::ostream& out, const Color32& c) {
    return out << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a)
               << ")";
}

inline bool operator==(const RectInt& a, const RectInt& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

inline std::ostream& operator<<(std::ostream& out, const RectInt& r) {
    return out << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

// An image as the documents hold it: rows of `width` pixels, top row first, as a PNG stores them.
#pragma once

#include <pixcomp/abi.h>

#include <cstdint>
#include <vector>

namespace pixcomp::documents {

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<Color32> pixels;

    Color32& At(int32_t column, int32_t row) { return pixels[Index(column, row)]; }
    const Color32& At(int32_t column, int32_t row) const { return pixels[Index(column, row)]; }

  private:
    size_t Index(int32_t column, int32_t row) const {
        return static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column);
    }
};

// Largest image the library takes whole: FlipTextureY counts the bytes it moves in a signed 32-bit
// integer, so 4 x pixels must stay below 2^31.
inline constexpr int64_t kMaxPixels = 536'870'911;

}  // namespace pixcomp::documents

// A pixel as the word the blend kernels take, read and written byte for byte so that any address
// serves.
#pragma once

#include <cstdint>

#include "pixcomp/abi.h"

namespace pixcomp::merge {

inline int32_t LoadWord(const Color32* pixel) {
    int32_t word;
    __builtin_memcpy(&word, pixel, sizeof word);
    return word;
}

inline void StoreWord(Color32* pixel, int32_t word) { __builtin_memcpy(pixel, &word, sizeof word); }

}  // namespace pixcomp::merge

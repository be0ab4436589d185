// Tests the import makes on whole images.
#pragma once

#include "collections/NativeArray.h"
#include "pixcomp/abi.h"

namespace pixcomp {

struct ImportUtilities {
    // True when no pixel has a non-zero alpha; the scan stops at the first pixel that has one.
    static bool IsEmptyImage(NativeArray<Color32>& image);
};

}  // namespace pixcomp

/*
 * Judges an image's emptiness by alpha alone, whatever its colours.
 */
#include "Editor/Utilities/ImportUtilities.h"

namespace pixcomp {

bool ImportUtilities::IsEmptyImage(NativeArray<Color32>& image) {
    for (int32_t i = 0; i < image.Length(); ++i) {
        if (image.get_Item(i).a != 0) return false;
    }
    // A zero-length image also counts as empty.
    return true;
}

}  // namespace pixcomp

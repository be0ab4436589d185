// The documents' PNG reader on any bytes: it either decodes an image of at most the reader's
// pixel limit, with exactly width x height pixels, or refuses the file with an Error. libFuzzer's
// memory limits, set by scripts/fuzz.sh to the tool's, catch an allocation past what it may hold.
#include <pixcomp/documents/Error.h>
#include <pixcomp/documents/Png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Require(bool condition, const char* rule) {
    if (condition) return;
    std::fprintf(stderr, "fuzz finding: %s\n", rule);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pixcomp::documents;
    try {
        const Image image = DecodePng(StreamOf(data, size), "fuzz.png");
        Require(image.width > 0 && image.height > 0, "a decoded image has no pixels");
        Require(int64_t{image.width} * image.height <= kMaxPixels,
                "a decoded image is past the pixel limit");
        Require(image.pixels.size() == size_t(image.width) * size_t(image.height),
                "a decoded image holds other than width x height pixels");
    } catch (const Error& error) {
        Require(std::strchr(error.what(), '\n') == nullptr, "a refusal is more than one line");
    }
    return 0;
}

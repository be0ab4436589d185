// The documents' PNG reader on any bytes: it either decodes an image of at most the reader's
// pixel limit, with exactly width x height pixels, or refuses the file with an Error, and its
// whole-buffer path gives the very pixels or message that libpng alone gives. libFuzzer's memory
// limits, set by scripts/fuzz.sh to the tool's, catch an allocation past what it may hold.
#include <pixcomp/documents/Error.h>
#include <pixcomp/documents/Png.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "Require.h"

namespace {

using pixcomp::documents::Image;
using pixcomp::fuzz::Require;
using pixcomp::fuzz::RequireOneLine;

// The image, or the refusal's message.
template <class Decode>
std::pair<std::optional<Image>, std::string> Outcome(Decode decode, const uint8_t* data,
                                                     size_t size) {
    using namespace pixcomp::documents;
    try {
        return {decode(StreamOf(data, size), "fuzz.png"), ""};
    } catch (const Error& error) {
        RequireOneLine(error);
        return {std::nullopt, error.what()};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pixcomp::documents;
    const auto [image, message] = Outcome(DecodePng, data, size);
    if (image) {
        Require(image->width > 0 && image->height > 0, "a decoded image has no pixels");
        Require(int64_t{image->width} * image->height <= kMaxPixels,
                "a decoded image is past the pixel limit");
        Require(image->pixels.size() == size_t(image->width) * size_t(image->height),
                "a decoded image holds other than width x height pixels");
    }
    const auto [plain, plainMessage] = Outcome(DecodePngWithLibpng, data, size);
    Require(message == plainMessage, "the reader says other than libpng alone");
    Require(image.has_value() == plain.has_value(), "the reader decodes where libpng refuses");
    Require(!image || (image->width == plain->width && image->height == plain->height &&
                       std::memcmp(image->pixels.data(), plain->pixels.data(),
                                   4 * image->pixels.size()) == 0),
            "the reader's pixels are not libpng's");
    return 0;
}

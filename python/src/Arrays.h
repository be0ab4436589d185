// NumPy arrays as the module takes and gives images: uint8, shape (height, width, 4), straight
// RGBA, rows from the top, C-contiguous. Nothing is converted or copied on the way in: an array
// that is not exactly that is refused, naming the argument and what was expected.
#pragma once

#include <pixcomp/abi.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

namespace pixcomp::python {

struct ImageView {
    Color32* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;

    int32_t Count() const { return width * height; }
};

// The pixels of `object`, or TypeError (not an array, another dtype) or ValueError (another
// shape, not contiguous, read-only when `writable`, more pixels than the library takes) naming
// `name`.
ImageView TakeImage(pybind11::handle object, const std::string& name, bool writable = false);

// An image array over `pixels`, kept alive by `owner` (a capsule that frees them).
pybind11::array ImageArray(int32_t width, int32_t height, const void* pixels,
                           pybind11::capsule owner, bool writable = true);

// An image array that owns the pixels of a merged canvas and gives them back to the host.
pybind11::array CanvasArray(const NativeArray& canvas, int32_t width, int32_t height);

// An image array holding `image` (documents::Image or a shared pointer to one), moved in.
template <class Holder>
pybind11::array HeldImageArray(Holder holder, int32_t width, int32_t height, const void* pixels,
                               bool writable) {
    auto* held = new Holder(std::move(holder));
    pybind11::capsule owner(held, [](void* p) { delete static_cast<Holder*>(p); });
    return ImageArray(width, height, pixels, owner, writable);
}

}  // namespace pixcomp::python

/*
 * Checks NumPy arrays coming in from Python and wraps pixel buffers going out, sharing memory in
 * both directions. Incoming arrays pass a chain of checks and become a bare pointer with two
 * sizes, which holds no reference to the array. Outgoing arrays carry a capsule as their base, and
 * its destructor frees the pixels once no array refers to them.
 */
#include "Arrays.h"

#include <pixcomp/documents/Image.h>
#include <pixcomp/host/production.h>

namespace pixcomp::python {
namespace py = pybind11;

namespace {

constexpr const char* kExpected = "a numpy.ndarray of uint8 with shape (height, width, 4)";

// Follows Python's tuple notation, so one axis of 5 gives "(5,)", and an array with no axes gives
// "()".
std::string ShapeText(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
        text += (axis ? ", " : "") + std::to_string(array.shape(axis));
    }
    return text + (array.ndim() == 1 ? ",)" : ")");
}

}  // namespace

ImageView TakeImage(py::handle object, const std::string& name, bool writable) {
    if (!py::isinstance<py::array>(object)) {
        throw py::type_error(name + " must be " + kExpected + ", not " +
                             std::string(py::str(py::type::of(object).attr("__name__"))));
    }
    // This reference ends with the function, so the caller must keep the object alive while it
    // uses the view.
    auto array = py::reinterpret_borrow<py::array>(object);
    if (!array.dtype().is(py::dtype::of<uint8_t>())) {
        throw py::type_error(name + " must be " + kExpected + ", not of dtype " +
                             std::string(py::str(array.dtype())));
    }
    // The axis count is tested first because shape(2) exists only with three axes.
    if (array.ndim() != 3 || array.shape(2) != 4) {
        throw py::value_error(name + " must have shape (height, width, 4), not " +
                              ShapeText(array));
    }
    if (!(array.flags() & py::array::c_style)) {
        throw py::value_error(name +
                              " must be C-contiguous (rows one after another, four bytes a "
                              "pixel); numpy.ascontiguousarray makes such a copy");
    }
    if (writable && !array.writeable()) {
        throw py::value_error(name + " must be writable: it is changed in place");
    }
    // Multiplied as py::ssize_t, before the sides are narrowed to int32_t below.
    if (array.shape(0) * array.shape(1) > documents::kMaxPixels) {
        throw py::value_error(name + " has " + std::to_string(array.shape(0) * array.shape(1)) +
                              " pixels; the library takes at most " +
                              std::to_string(documents::kMaxPixels));
    }
    // Constness is dropped even when writable is false, so such a caller must only read through
    // the pointer. Axis 0 is the height, hence the swapped order.
    return {static_cast<Color32*>(const_cast<void*>(array.data())),
            static_cast<int32_t>(array.shape(1)), static_cast<int32_t>(array.shape(0))};
}

py::array ImageArray(int32_t width, int32_t height, const void* pixels, py::capsule owner,
                     bool writable) {
    // Strides are in bytes: a width of 5 gives (20, 4, 1). Passing owner as the base makes NumPy
    // refer to the pixels instead of copying them.
    py::array array(py::dtype::of<uint8_t>(),
                    {py::ssize_t{height}, py::ssize_t{width}, py::ssize_t{4}},
                    {py::ssize_t{width} * 4, py::ssize_t{4}, py::ssize_t{1}}, pixels, owner);
    if (!writable) array.attr("flags").attr("writeable") = false;
    return array;
}

py::array CanvasArray(const NativeArray& canvas, int32_t width, int32_t height) {
    auto* held = new NativeArray(canvas);
    // Runs when the last array or view based on the capsule is gone. Dispose needs the held
    // NativeArray, so it comes before the delete.
    py::capsule owner(held, [](void* p) {
        auto* array = static_cast<NativeArray*>(p);
        host::production::Dispose(*array);
        delete array;
    });
    return ImageArray(width, height, canvas.buffer, owner);
}

}  // namespace pixcomp::python

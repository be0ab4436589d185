// pixcomp._pixcomp: the compiled half of the Python module. The public half (pixcomp/__init__.py)
// reads the caller's arguments into the plain values these functions take and documents them.
#include <pixcomp/documents/Error.h>
#include <pixcomp/host.h>
#include <pixcomp/host/production.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Arrays.h"
#include "Documents.h"
#include "Library.h"

namespace pixcomp::python {
namespace py = pybind11;

namespace {

using Rect = std::tuple<int32_t, int32_t, int32_t, int32_t>;
using Pixel = std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>;

// The Python classes the two kinds of failure become, handed over by pixcomp/__init__.py.
// Held for the life of the process: they outlive the interpreter's teardown of this module.
PyObject* failureType = PyExc_RuntimeError;
// Both pointers start at RuntimeError, so a failure raised before set_exceptions has run still
// reaches Python as an exception.
PyObject* documentErrorType = PyExc_RuntimeError;

// The handlers are tried in order. pybind11's builtin_exception derives from std::runtime_error,
// so its handler must stay ahead of the last one, or a ValueError would turn into an OSError. An
// exception that matches no handler leaves this function, and pybind11 offers it to the next
// translator.
void TranslateFailures(std::exception_ptr thrown) {
    try {
        if (thrown) std::rethrow_exception(thrown);
    } catch (const host::Failure& failure) {
        // A tuple given as the value is spread into constructor arguments, so the Python class
        // receives the type name and the message separately.
        PyErr_SetObject(failureType, py::make_tuple(failure.typeName, failure.message).ptr());
    } catch (const documents::Error& error) {
        PyErr_SetString(documentErrorType, error.what());
    } catch (const py::builtin_exception&) {
        throw;  // TypeError, ValueError and kin: pybind11's own translator raises them
    } catch (const std::runtime_error& error) {  // the loader's: no object, no entry, no AVX2
        PyErr_SetString(PyExc_OSError, error.what());
    }
}

RectInt ToRect(const Rect& rect) {
    return {std::get<0>(rect), std::get<1>(rect), std::get<2>(rect), std::get<3>(rect)};
}
Rect FromRect(const RectInt& rect) { return {rect.x, rect.y, rect.width, rect.height}; }
// pybind11 refuses channels outside 0..255 when it fills the uint8_t tuple, so nothing is clamped
// here.
Color32 ToColor(const Pixel& pixel) {
    return {std::get<0>(pixel), std::get<1>(pixel), std::get<2>(pixel), std::get<3>(pixel)};
}
Pixel FromColor(const Color32& color) { return {color.r, color.g, color.b, color.a}; }

// layers: (image, x, y, mode) each, bottom first, already read by the caller.
py::tuple Merge(const Library& library, const py::list& layers) {
    std::vector<MergeLayer> merged;
    for (size_t i = 0; i < layers.size(); ++i) {
        auto [image, x, y, mode] =
            layers[i].cast<std::tuple<py::object, int32_t, int32_t, int32_t>>();
        // The view only borrows the pixels, and the local reference to image ends with this
        // iteration. The index goes into the name so that a complaint can say which layer it
        // concerns.
        const ImageView view = TakeImage(image, "layers[" + std::to_string(i) + "] image");
        // The size comes from the array, the position from the caller: an image 4 wide and 3 high
        // at (10, 20) gets the rectangle {10, 20, 4, 3}.
        merged.push_back({view.pixels, {x, y, view.width, view.height}, mode});
    }
    // Declared outside the inner block so that it survives the release: the GIL is held again
    // before the result tuple is built, and also before an exception from the merge reaches the
    // translator.
    MergedCanvas canvas;
    {
        py::gil_scoped_release released;  // the caller's list holds the arrays meanwhile
        canvas = library.Merge(merged);
    }
    return py::make_tuple(FromRect(canvas.rect),
                          CanvasArray(canvas.array, canvas.rect.width, canvas.rect.height));
}

// Turns the caller's own array over in place and returns nothing. TakeImage handles a Python
// object, so it must run before the GIL is released.
void FlipY(const Library& library, py::handle image) {
    const ImageView view = TakeImage(image, "image", true);
    py::gil_scoped_release released;
    library.FlipTextureY(view.pixels, view.width, view.height);
}

void AddOpacity(const Library& library, py::handle image, float opacity) {
    const ImageView view = TakeImage(image, "image", true);
    py::gil_scoped_release released;
    library.AddOpacity(view.pixels, view.Count(), opacity);
}

bool IsEmpty(const Library& library, py::handle image) {
    const ImageView view = TakeImage(image, "image");
    py::gil_scoped_release released;
    return library.IsEmptyImage(view.pixels, view.Count());
}

// The result also spans gaps between the rectangles: {0, 0, 2, 2} and {3, 1, 2, 2} give {0, 0, 5,
// 3}.
Rect CombinedRect(const Library& library, const std::vector<Rect>& rects) {
    std::vector<RectInt> list;
    for (const Rect& rect : rects) list.push_back(ToRect(rect));
    return FromRect(library.GetCombinedRect(std::move(list)));
}

}  // namespace
}  // namespace pixcomp::python

PYBIND11_MODULE(_pixcomp, m) {
    using namespace pixcomp::python;
    m.doc() = "The compiled half of pixcomp; use the pixcomp package.";
    // pybind11 tries the latest registered translator first and shares this registration with
    // other extension modules, so the function must let exceptions it does not know pass through.
    py::register_exception_translator(&TranslateFailures);

    m.def("set_exceptions", [](py::object failure, py::object documentError) {
        // release() hands the reference over instead of dropping it when the lambda returns, which
        // could leave the pointer aimed at a destroyed class.
        failureType = failure.release().ptr();
        documentErrorType = documentError.release().ptr();
    });
    // Runs TakeImage only for the exception it may throw; the view is discarded.
    m.def("check_image", [](py::handle image, const std::string& name) { TakeImage(image, name); });
    m.def("mode_names", &ModeNames);
    m.def("mode_from_text", &ModeFromText);
    m.def("point_from_text", &PointFromText);
    m.def("read_document", &ReadDocumentTree);

    py::class_<Library, std::shared_ptr<Library>>(m, "Library")
        .def(py::init<const std::string&, std::string_view>(), py::arg("path"),
             py::arg("lacks") = "")
        .def_property_readonly("path", &Library::Path)
        .def("blend",
             [](const Library& library, int32_t mode, const Pixel& canvas, const Pixel& layer) {
                 // The mode number goes through unchecked, because Blend itself maps values out of
                 // range: -1 or 19 blends as Normal and raises nothing.
                 return FromColor(library.Blend(mode, ToColor(canvas), ToColor(layer)));
             })
        .def("merge", &Merge)
        .def("flip_y", &FlipY)
        .def("add_opacity", &AddOpacity)
        .def("is_empty", &IsEmpty)
        .def("fit_rect",
             [](const Library& library, const Rect& base, const Rect& rect) {
                 // The widening happens on converted copies, so Python gets a new tuple and its
                 // base stays as it was.
                 return FromRect(library.FitRectInsideRect(ToRect(base), ToRect(rect)));
             })
        .def("combined_rect", &CombinedRect)
        .def("flatten", &FlattenDocumentFile);
}

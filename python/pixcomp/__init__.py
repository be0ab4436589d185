"""pixcomp: exact pixel compositing over NumPy arrays.

The merge of a layer stack, the 19 layer blend modes, the whole-image helpers and the layered
document readers of libpixcomp.so, bit for bit as the ``pixcomp`` tool gives them.

Images are NumPy arrays of dtype ``uint8`` and shape ``(height, width, 4)``: straight
(not premultiplied) RGBA, rows from the top, C-contiguous. Arrays of any other dtype, shape or
layout are refused with ``TypeError`` or ``ValueError`` naming the argument; nothing is copied
or converted on the way in, and nothing the caller passed is written unless the function says so.

Example, a layer multiplied onto a backdrop at (4, 2), as ``pixcomp merge base.png --mode multiply
--at 4,2 shade.png`` would::

    rect, merged = pixcomp.merge([(base, (0, 0), pixcomp.Mode.Normal),
                                  (shade, (4, 2), pixcomp.Mode.Multiply)])
    rect, flat = pixcomp.flatten("painting.ora")   # what ``pixcomp merge`` writes for it

Positions follow the tool's ``--at X,Y``: x grows to the right and y grows upward, and a layer at
(x, y) has its bottom-left pixel there, so a layer placed higher appears nearer the top of the
merged image. A position is a pair of ints or the text ``"X,Y"``.

Modes are ``Mode`` members (``Mode.Multiply``), their numbers, or their names in any letter case
(``"multiply"``), as the tool's ``--mode`` takes them; numbers outside the 19 blend as Normal.

Failure reports of the library raise ``Failure`` with its type name and message; a document that
cannot be read raises ``DocumentError`` with the tool's one-line message. The process goes on.

Threads: ``merge``, ``blend_image``, ``flip_y``, ``add_opacity``, ``is_empty``, ``flatten`` and
``open_document`` release the GIL while the library (or the reader) works, so threads run them in
parallel; the library takes no lock.

The library is found through ``load(path)``, else ``PIXCOMP_LIBRARY`` in the environment, else
beside this package (``pixcomp/libpixcomp.so``), else where ``cmake --install`` put it. Before
loading, the processor is checked for AVX2, which the library needs.
"""

import enum
import os
import threading

from . import _pixcomp

__all__ = [
    "Mode", "Failure", "DocumentError", "load", "library_path", "merge", "blend", "blend_image",
    "flip_y", "add_opacity", "is_empty", "fit_rect", "combined_rect", "open_document", "flatten",
    "Document", "DocumentLayer", "DocumentStack",
]


class Failure(Exception):
    """A failure report of the library: ``type_name`` and ``message`` exactly as it passed them.

    ``str(failure)`` is ``"type_name: message"``.
    """

    def __init__(self, type_name, message):
        super().__init__(f"{type_name}: {message}")
        self.type_name = type_name
        self.message = message


class DocumentError(Exception):
    """A layered document that cannot be read or flattened; ``str()`` is the tool's message."""


_pixcomp.set_exceptions(Failure, DocumentError)

Mode = enum.IntEnum("Mode", [(name, value) for value, name in enumerate(_pixcomp.mode_names())],
                    module=__name__)
Mode.__doc__ = """The 19 layer blend modes, named and numbered as the tool lists them (``pixcomp modes``).

Normal is the compositing step (the layer over the canvas by its alpha); every other mode blends
each colour by its rule and composes the result as Normal does.
"""

_INT32 = (-(2 ** 31), 2 ** 31 - 1)
_MAX_PIXELS = 536_870_911  # what FlipTextureY takes, and so the largest canvas

# ---- The library --------------------------------------------------------------------------

_lock = threading.Lock()
_library = None


def _installed_library():
    here = os.path.dirname(os.path.abspath(__file__))
    beside = os.path.join(here, "libpixcomp.so")
    if os.path.exists(beside):
        return beside
    try:
        from . import _location
    except ImportError:
        return beside
    return os.path.normpath(os.path.join(here, _location.LIBRARY))


def library_path():
    """The path of the library ``load()`` opens when given none.

    ``PIXCOMP_LIBRARY`` from the environment when set, else ``libpixcomp.so`` beside the
    package, else the one ``cmake --install`` installed with it.
    """
    return os.environ.get("PIXCOMP_LIBRARY") or _installed_library()


def load(path=None):
    """Loads and binds libpixcomp.so at ``path`` (default ``library_path()``) for every call.

    The processor is checked first: without AVX2, or without the OS saving the AVX registers,
    ``OSError`` says so and nothing is opened. An object that cannot be opened or lacks an entry
    the module calls is refused with ``OSError`` too. Calls made later use the new library;
    calls already running finish on the old one. Returns the path loaded.
    """
    global _library
    library = _pixcomp.Library(path or library_path())
    with _lock:
        _library = library
    return library.path


def _bound():
    global _library
    with _lock:
        if _library is None:
            _library = _pixcomp.Library(library_path())
        return _library


# ---- Reading arguments ----------------------------------------------------------------------

def _mode(mode, name):
    if isinstance(mode, str):
        value = _pixcomp.mode_from_text(mode)
        if value is None:
            raise ValueError(f"{name}: unknown blend mode {mode!r}; valid modes are "
                             f"{', '.join(Mode.__members__)}, or a number")
        return value
    if isinstance(mode, bool) or not isinstance(mode, int):
        raise TypeError(f"{name} must be a Mode, an int or a mode name, not {type(mode).__name__}")
    if not _INT32[0] <= mode <= _INT32[1]:
        raise ValueError(f"{name} must be a signed 32-bit number, not {mode}")
    return int(mode)


def _int32(value, name):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not _INT32[0] <= value <= _INT32[1]:
        raise ValueError(f"{name} must be a signed 32-bit integer, not {value}")
    return int(value)


def _position(position, name):
    if isinstance(position, str):
        point = _pixcomp.point_from_text(position)
        if point is None:
            raise ValueError(f"{name} must be 'X,Y' with two 32-bit integers, not {position!r}")
        return point
    try:
        x, y = position
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a pair (x, y) or the text 'X,Y', "
                        f"not {position!r}") from None
    return _int32(x, f"{name} x"), _int32(y, f"{name} y")


def _rect(rect, name):
    try:
        values = tuple(rect)
    except TypeError:
        raise TypeError(f"{name} must be a rectangle (x, y, width, height), "
                        f"not {type(rect).__name__}") from None
    if len(values) != 4:
        raise ValueError(f"{name} must have four values (x, y, width, height), not {len(values)}")
    return tuple(_int32(int(v) if hasattr(v, "__index__") else v, f"{name}[{i}]")
                 for i, v in enumerate(values))


def _pixel(pixel, name):
    try:
        values = tuple(int(v) for v in pixel)
    except TypeError:
        raise TypeError(f"{name} must be four bytes (r, g, b, a), not {pixel!r}") from None
    if len(values) != 4 or not all(0 <= v <= 255 for v in values):
        raise ValueError(f"{name} must be four bytes (r, g, b, a) from 0 to 255, not {pixel!r}")
    return values


def _shape(image):
    shape = getattr(image, "shape", None)
    return (shape[0], shape[1]) if shape is not None and len(shape) == 3 else (0, 0)


# ---- Calls ----------------------------------------------------------------------------------

def merge(layers):
    """Merges a layer stack, bottom first, with the library's MergeTextures: the tool's ``merge``.

    ``layers`` is a sequence of ``(image, position, mode)``: an image array, where its bottom-left
    pixel goes (``(x, y)`` or ``"X,Y"``, y upward as in the tool's ``--at``) and its blend mode.
    Returns ``(rect, image)``: the canvas rectangle ``(x, y, width, height)``, the smallest that
    covers every layer, and the merged image as a new array, top row first, the same bytes as
    ``pixcomp merge`` writes. Pixels no layer covers stay (0, 0, 0, 0). The layers are only read.

    Releases the GIL while merging. Raises ``Failure`` for a failure report (an empty stack:
    ``System.IndexOutOfRangeException``), ``ValueError`` for a canvas beyond the library's
    536,870,911 pixels or a layer reaching beyond the 32-bit coordinates.
    """
    read = []
    left = bottom = right = top = None
    for i, layer in enumerate(layers):
        try:
            image, position, mode = layer
        except (TypeError, ValueError):
            raise TypeError(f"layers[{i}] must be (image, position, mode)") from None
        x, y = _position(position, f"layers[{i}] position")
        height, width = _shape(image)
        if x + width > _INT32[1] or y + height > _INT32[1]:
            raise ValueError(f"layers[{i}] placed at {x},{y} reaches beyond the 32-bit "
                             "coordinate range")
        read.append((image, x, y, _mode(mode, f"layers[{i}] mode")))
        left = x if left is None else min(left, x)
        bottom = y if bottom is None else min(bottom, y)
        right = x + width if right is None else max(right, x + width)
        top = y + height if top is None else max(top, y + height)
    if read and (right - left) * (top - bottom) > _MAX_PIXELS:
        raise ValueError(f"a canvas of {right - left} x {top - bottom} pixels is beyond the "
                         f"library's {_MAX_PIXELS}")
    return _bound().merge(read)


def blend(mode, canvas_pixel, layer_pixel):
    """One pixel blended: ``layer_pixel`` over ``canvas_pixel`` under ``mode``, by its entry.

    Pixels are four bytes ``(r, g, b, a)``, straight alpha; returns the result as a tuple. Modes
    outside the 19 blend as Normal, as in the merge.
    """
    return _bound().blend(_mode(mode, "mode"), _pixel(canvas_pixel, "canvas_pixel"),
                          _pixel(layer_pixel, "layer_pixel"))


def blend_image(mode, canvas, layer):
    """``layer`` blended onto ``canvas`` (the same size) under ``mode``, as a new array.

    Each pixel is exactly ``blend(mode, canvas pixel, layer pixel)``. It runs as one merge of
    the canvas and the layer: the canvas goes first in a mode other than Normal, which over the
    merge's clear canvas gives each pixel unchanged, then the layer in ``mode``. Neither
    argument is written. Releases the GIL.
    """
    if _shape(canvas) != _shape(layer):
        raise ValueError(f"canvas and layer must have the same size, not {_shape(canvas)} and "
                         f"{_shape(layer)} (height, width)")
    _, merged = merge([(canvas, (0, 0), Mode.Multiply), (layer, (0, 0), mode)])
    return merged


def flip_y(image, in_place=False):
    """The image with its rows in reverse order, by FlipTextureY.

    Returns a new array, or with ``in_place=True`` reverses the rows of ``image`` itself (which
    must be writable) and returns it. Releases the GIL.
    """
    target = image if in_place else _copy(image, "image")
    _bound().flip_y(target)
    return target


def add_opacity(image, opacity, in_place=False):
    """Every alpha scaled by ``opacity`` with AddOpacity; red, green and blue stay.

    The new alpha is ``alpha * opacity`` in single precision, truncated toward zero and held to
    0..255 (0.5 turns 255 into 127; a negative opacity clears every alpha). Returns a new array,
    or with ``in_place=True`` changes ``image`` itself and returns it. Releases the GIL.
    """
    if isinstance(opacity, bool) or not isinstance(opacity, (int, float)):
        raise TypeError(f"opacity must be a number, not {type(opacity).__name__}")
    target = image if in_place else _copy(image, "image")
    _bound().add_opacity(target, float(opacity))
    return target


def is_empty(image):
    """True when every alpha of ``image`` is 0 (IsEmptyImage: colour does not count)."""
    return _bound().is_empty(image)


def fit_rect(base, rect):
    """``base`` grown until it also covers ``rect`` (FitRectInsideRect), as a new tuple.

    Rectangles are ``(x, y, width, height)`` of 32-bit integers, as tuples, lists or arrays.
    """
    return _bound().fit_rect(_rect(base, "base"), _rect(rect, "rect"))


def combined_rect(rects):
    """The smallest rectangle covering every rectangle of ``rects`` (GetCombinedRect).

    ``rects`` is a sequence of ``(x, y, width, height)`` or an integer array of shape (n, 4). An
    empty one is the library's failure: ``Failure`` System.IndexOutOfRangeException.
    """
    return _bound().combined_rect([_rect(rect, f"rects[{i}]") for i, rect in enumerate(rects)])


def _copy(image, name):
    _pixcomp.check_image(image, name)
    return image.copy()


# ---- Documents ------------------------------------------------------------------------------

class DocumentLayer:
    """A layer of a document: ``name``, ``image`` (read-only array, rows from the top), ``x``,
    ``y`` (its top-left pixel in the document, y down), ``mode`` (``Mode``), ``op`` (the mode as
    the format names it), ``opacity``, ``hidden``, ``src`` (its PNG in an OpenRaster archive),
    ``refusal`` (why ``flatten`` would refuse the layer were it shown, or ``""``) and
    ``position``: where ``merge`` would put it, ``(x, document height - y - image height)``.
    """

    def __init__(self, node, document_height):
        self.name, self.image, self.op = node["name"], node["image"], node["op"]
        self.mode, self.opacity, self.hidden = _as_mode(node["mode"]), node["opacity"], node["hidden"]
        self.x, self.y, self.src, self.refusal = node["x"], node["y"], node["src"], node["refusal"]
        self.position = (self.x, document_height - self.y - self.image.shape[0])

    def __repr__(self):
        return (f"DocumentLayer({self.name!r}, {self.image.shape[1]}x{self.image.shape[0]} at "
                f"{self.x},{self.y}, {self.mode.name}, opacity={self.opacity:g}"
                f"{', hidden' if self.hidden else ''})")


class DocumentStack:
    """A stack of a document: ``name``, ``mode``, ``op``, ``opacity``, ``hidden``, ``isolated``
    (merged on its own first, or else passed through) and ``children``, bottom first.
    """

    def __init__(self, node, document_height):
        self.name, self.op, self.opacity = node["name"], node["op"], node["opacity"]
        self.mode, self.hidden, self.isolated = _as_mode(node["mode"]), node["hidden"], node["isolated"]
        self.children = [_node(child, document_height) for child in node["children"]]

    def layers(self):
        """Every layer under this stack, bottom first, hidden ones included."""
        for child in self.children:
            yield from child.layers() if isinstance(child, DocumentStack) else (child,)

    def __repr__(self):
        return f"DocumentStack({self.name!r}, {len(self.children)} children)"


class Document:
    """A layered document as the tool reads it: ``path``, ``width``, ``height``, the ``root``
    stack and ``layers``, every layer bottom first (hidden ones included).
    ``flatten()`` gives what ``pixcomp merge`` writes for it.
    """

    def __init__(self, path, tree):
        self.path, self.width, self.height = path, tree["width"], tree["height"]
        self.root = DocumentStack(tree["root"], self.height)
        self.layers = list(self.root.layers())

    def flatten(self):
        """``flatten(self.path)``: the document's rectangle and its flattened image."""
        return flatten(self.path)

    def __repr__(self):
        return f"Document({self.path!r}, {self.width}x{self.height}, {len(self.layers)} layers)"


def _as_mode(value):
    return Mode(value) if 0 <= value < len(Mode) else value


def _node(node, document_height):
    kind = DocumentLayer if node["kind"] == "layer" else DocumentStack
    return kind(node, document_height)


def open_document(path):
    """Reads the layered document at ``path`` with the tool's reader: OpenRaster (``.ora``) or
    Photoshop (``.psd``, ``.psb``), told by its content rather than its name.

    Returns a ``Document`` whose layers carry their decoded pixels. Raises ``DocumentError``
    with the tool's one-line message for a document it cannot take. Releases the GIL while
    reading.
    """
    return Document(os.fspath(path), _pixcomp.read_document(os.fspath(path)))


def flatten(path):
    """The document at ``path`` flattened by the tool's flattener, as ``pixcomp merge`` writes it.

    Returns ``(rect, image)``: the image's rectangle ``(0, 0, width, height)`` and a new array of
    exactly the document's size, top row first. Raises ``DocumentError`` with the tool's
    one-line message. Releases the GIL.
    """
    return _bound().flatten(os.fspath(path))

"""What the module's tests share: the built tool and library, the entries called directly through
ctypes (the library's blend entries need no set-up), PNG files through Pillow, and layer stacks."""

import ctypes
import os
import re
import subprocess

import numpy as np
import pytest
from PIL import Image

TOOL = os.environ.get("PIXCOMP_TOOL", "pixcomp")
ABI_HEADER = os.environ["PIXCOMP_ABI_HEADER"]


class Color32(ctypes.Structure):
    _fields_ = [("r", ctypes.c_uint8), ("g", ctypes.c_uint8), ("b", ctypes.c_uint8),
                ("a", ctypes.c_uint8)]


def _blend_ids():
    """The blend entries' ids by mode name, from the boundary header's entry table."""
    text = open(ABI_HEADER).read()
    return dict((name, ident) for ident, name in
                re.findall(r'X\(\d+, "([0-9a-f]{32})", PixelBlends, (\w+), Blend,', text))


@pytest.fixture(scope="session")
def entries():
    """Each mode's blend entry as a Python function of two pixels, called through ctypes."""
    import pixcomp
    library = ctypes.CDLL(pixcomp.library_path())
    ids = _blend_ids()

    def entry(mode):
        function = getattr(library, ids[mode.name])
        function.restype = None
        function.argtypes = [ctypes.POINTER(Color32)] * 3

        def call(canvas, layer):
            out = Color32()
            function(Color32(*canvas), Color32(*layer), ctypes.byref(out))
            return (out.r, out.g, out.b, out.a)
        return call
    return {mode: entry(mode) for mode in pixcomp.Mode}


def write_png(path, image):
    Image.fromarray(image, "RGBA").save(path)


def read_png(path):
    with Image.open(path) as png:
        return np.asarray(png.convert("RGBA"))


def run_tool(*arguments):
    return subprocess.run([TOOL, *map(str, arguments)], capture_output=True, text=True)


def weighted_pixels(random, count):
    """Pixels whose alphas and colours favour the edges a blend decides at (0, 255, 128)."""
    edges = np.array([0, 1, 127, 128, 254, 255], np.uint8)
    pixels = random.integers(0, 256, (count, 4), dtype=np.uint8)
    pick = random.random((count, 4)) < 0.4
    pixels[pick] = random.choice(edges, pick.sum())
    clear = random.random(count) < 0.1
    pixels[clear] = 0
    return pixels


def random_layer(random, height, width):
    return weighted_pixels(random, height * width).reshape(height, width, 4)

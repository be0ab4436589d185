"""Documents read and flattened by the tool's reader and flattener: the tool's bytes, its layer
list, its one-line messages."""

import io
import zipfile

import numpy as np
import pytest

import pixcomp
from pixcomp import Mode
from conftest import random_layer, read_png, run_tool
from PIL import Image


def write_ora(path, stack_xml, pngs, mimetype="image/openraster"):
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr(zipfile.ZipInfo("mimetype"), mimetype)  # stored, first
        archive.writestr("stack.xml", stack_xml)
        for name, image in pngs.items():
            png = io.BytesIO()
            Image.fromarray(image, "RGBA").save(png, "PNG")
            archive.writestr(name, png.getvalue())


@pytest.fixture
def document(tmp_path):
    """A document with offsets beyond the image, modes, opacities, a hidden layer, an isolated
    stack and a pass-through one; the PNG `a` is named twice."""
    random = np.random.default_rng(11)
    pngs = {f"data/{n}.png": random_layer(random, h, w)
            for n, h, w in [("a", 10, 12), ("b", 7, 9), ("c", 5, 30), ("d", 16, 16)]}
    stack = """<?xml version="1.0" encoding="UTF-8"?>
<image w="20" h="14" version="0.0.3">
 <stack>
  <layer name="top" src="data/c.png" x="-6" y="2" composite-op="svg:screen" opacity="0.498039"/>
  <stack name="group" isolation="isolate" composite-op="svg:multiply" opacity="0.75">
   <layer name="inner b" src="data/b.png" x="3" y="3" composite-op="svg:overlay"/>
   <layer name="inner a" src="data/a.png" x="1" y="-2"/>
  </stack>
  <layer name="ghost" src="data/b.png" x="0" y="0" visibility="hidden"/>
  <stack name="pass">
   <layer name="again a" src="data/a.png" x="9" y="6" composite-op="svg:difference"/>
  </stack>
  <layer name="bottom" src="data/d.png" x="2" y="-1" composite-op="svg:hue"/>
 </stack>
</image>"""
    path = tmp_path / "doc.ora"
    write_ora(path, stack, pngs)
    return path, pngs


def test_flatten_gives_the_tools_bytes(document, tmp_path):
    path, _ = document
    rect, image = pixcomp.flatten(path)
    result = run_tool("merge", "-o", tmp_path / "flat.png", path)
    assert result.returncode == 0, result.stderr
    assert rect == (0, 0, 20, 14) and "canvas x=0 y=0 width=20 height=14" in result.stdout
    assert np.array_equal(image, read_png(tmp_path / "flat.png"))
    assert 0.3 < np.count_nonzero(image[..., 3]) / (20 * 14) < 1  # layers and uncovered pixels
    assert np.array_equal(pixcomp.open_document(path).flatten()[1], image)


def test_open_document_gives_the_layers_as_the_reader_does(document):
    path, pngs = document
    opened = pixcomp.open_document(path)
    assert (opened.width, opened.height) == (20, 14)
    seen = [(layer.name, layer.mode, layer.hidden, (layer.x, layer.y), layer.position)
            for layer in opened.layers]
    assert seen == [
        ("bottom", Mode.Hue, False, (2, -1), (2, 14 + 1 - 16)),
        ("again a", Mode.Difference, False, (9, 6), (9, 14 - 6 - 10)),
        ("ghost", Mode.Normal, True, (0, 0), (0, 14 - 7)),
        ("inner a", Mode.Normal, False, (1, -2), (1, 14 + 2 - 10)),
        ("inner b", Mode.Overlay, False, (3, 3), (3, 14 - 3 - 7)),
        ("top", Mode.Screen, False, (-6, 2), (-6, 14 - 2 - 5)),
    ]
    for layer in opened.layers:
        assert np.array_equal(layer.image, pngs[layer.src]) and not layer.image.flags.writeable
    group = opened.root.children[3]
    assert (group.name, group.isolated, group.mode, group.opacity) == \
        ("group", True, Mode.Multiply, 0.75)
    assert opened.layers[5].opacity == pytest.approx(0.498039)


# An op with no mode leaves the document readable (its layer is there to see); only its merge
# is refused.
@pytest.mark.parametrize("stack, mimetype, readable", [
    ('<image w="4" h="4"><stack><layer src="data/a.png" composite-op="svg:xor"/></stack></image>',
     "image/openraster", True),
    ('<image w="4" h="4"><stack><layer src="data/missing.png"/></stack></image>',
     "image/openraster", False),
    ('<image w="0" h="4"><stack/></image>', "image/openraster", False),
    ('<image w="4" h="4"><stack/></image>', "image/png", False),
    ('<image w="4" h="4"><stack>', "image/openraster", False),
])
def test_bad_documents_give_the_tools_message(stack, mimetype, readable, tmp_path):
    path = tmp_path / "bad.ora"
    write_ora(path, stack, {"data/a.png": np.zeros((2, 2, 4), np.uint8)}, mimetype)
    result = run_tool("merge", "-o", tmp_path / "out.png", path)
    assert result.returncode == 2
    message = result.stderr.strip().removeprefix("pixcomp: ")
    assert message.startswith(str(path) + ": ") and "\n" not in message
    if readable:
        assert [layer.op for layer in pixcomp.open_document(path).layers] == ["svg:xor"]
    for call in (pixcomp.flatten,) if readable else (pixcomp.flatten, pixcomp.open_document):
        with pytest.raises(pixcomp.DocumentError) as raised:
            call(path)
        assert str(raised.value) == message


def test_a_missing_document_gives_the_tools_message(tmp_path):
    path = tmp_path / "none.ora"
    result = run_tool("merge", "-o", tmp_path / "out.png", path)
    with pytest.raises(pixcomp.DocumentError) as raised:
        pixcomp.flatten(path)
    assert str(raised.value) == result.stderr.strip().removeprefix("pixcomp: ")

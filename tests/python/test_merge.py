"""The merge, the blends and the helpers against the tool's bytes, the entries and stated
examples; failure reports; refused arrays; threads."""

import threading

import numpy as np
import pytest

import pixcomp
from pixcomp import Mode
from conftest import random_layer, read_png, run_tool, weighted_pixels, write_png

# Stacks as (height, width, x, y, mode) per layer, bottom first: offsets on every side, negative
# positions, layers beyond and inside the others, every mode at least once, numbers outside the 19.
STACKS = {
    "one layer": [(5, 7, 0, 0, Mode.Normal)],
    "offsets": [(16, 16, 0, 0, Mode.Normal), (9, 5, -3, 4, Mode.Multiply),
                (4, 20, 2, -2, Mode.Screen), (3, 3, 14, 14, "overlay")],
    "every mode": [(12, 12, 0, 0, Mode.Normal)] +
                  [(10, 11, i % 3 - 1, i % 4 - 2, mode) for i, mode in enumerate(Mode)],
    "numbers": [(8, 8, 1, 1, 0), (6, 4, 5, -1, 99), (7, 3, 2, 2, -1)],
    "wide canvas": [(3, 300, -150, 0, Mode.Normal), (40, 2, 10, -20, Mode.Difference)],
}


def mode_option(mode):
    return str(int(mode)) if not isinstance(mode, str) else mode


@pytest.mark.parametrize("name", STACKS)
def test_merge_gives_the_tools_bytes(name, tmp_path):
    random = np.random.default_rng(len(name))
    layers, arguments = [], ["merge", "-o", tmp_path / "out.png"]
    for i, (height, width, x, y, mode) in enumerate(STACKS[name]):
        image = random_layer(random, height, width)
        write_png(tmp_path / f"{i}.png", image)
        arguments += ["--mode", mode_option(mode), "--at", f"{x},{y}", tmp_path / f"{i}.png"]
        layers.append((image, (x, y) if i % 2 else f"{x},{y}", mode))
    kept = [np.copy(image) for image, _, _ in layers]

    rect, merged = pixcomp.merge(layers)

    result = run_tool(*arguments)
    assert result.returncode == 0, result.stderr
    x, y, width, height = rect
    assert f"canvas x={x} y={y} width={width} height={height}" in result.stdout
    expected = read_png(tmp_path / "out.png")
    assert merged.shape == expected.shape and merged.dtype == np.uint8
    assert np.array_equal(merged, expected)
    for image, copy in zip((layer[0] for layer in layers), kept):
        assert np.array_equal(image, copy), "a layer was written"


def test_merge_of_the_headers_example():
    # Half-covering red multiplied onto white gives 126 where exact arithmetic gives 127: the
    # compositing step truncates.
    backdrop = np.array([[[255, 255, 255, 255], [255, 255, 255, 255]],
                         [[0, 0, 255, 255], [0, 255, 0, 255]]], np.uint8)
    shade = np.array([[[255, 0, 0, 128]]], np.uint8)
    rect, merged = pixcomp.merge([(backdrop, (0, 0), Mode.Normal), (shade, (1, 1), "Multiply")])
    assert rect == (0, 0, 2, 2)
    assert merged.tolist() == [[[255, 255, 255, 255], [255, 126, 126, 255]],
                               [[0, 0, 255, 255], [0, 255, 0, 255]]]


def test_modes_are_the_tools():
    result = run_tool("modes")
    listed = [line.split() for line in result.stdout.splitlines()]
    assert [(mode.value, mode.name) for mode in Mode] == [(int(v), n) for v, n in listed]


@pytest.mark.parametrize("mode", list(Mode))
def test_blend_is_the_entry(mode, entries):
    random = np.random.default_rng(int(mode))
    canvas, layer = weighted_pixels(random, 3000), weighted_pixels(random, 3000)
    entry = entries[mode]
    for p, i in zip(map(tuple, canvas.tolist()), map(tuple, layer.tolist())):
        assert pixcomp.blend(mode, p, i) == entry(p, i), (p, i)


@pytest.mark.parametrize("mode", list(Mode))
def test_blend_image_is_blend_at_every_pixel(mode, entries):
    random = np.random.default_rng(100 + int(mode))
    canvas, layer = random_layer(random, 24, 37), random_layer(random, 24, 37)
    blended = pixcomp.blend_image(mode, canvas, layer)
    entry = entries[mode]
    expected = [entry(p, i) for p, i in zip(map(tuple, canvas.reshape(-1, 4).tolist()),
                                            map(tuple, layer.reshape(-1, 4).tolist()))]
    assert blended.reshape(-1, 4).tolist() == [list(e) for e in expected]


@pytest.mark.parametrize("mode, canvas, layer, expected", [
    (Mode.Normal, (10, 20, 30, 255), (200, 100, 50, 128), (105, 60, 40, 255)),
    (Mode.Normal, (0, 0, 0, 0), (255, 255, 255, 7), (254, 254, 254, 7)),
    (Mode.Multiply, (0, 0, 0, 0), (9, 8, 7, 6), (9, 8, 7, 6)),  # a clear canvas takes the layer
    (99, (10, 20, 30, 255), (200, 100, 50, 128), (105, 60, 40, 255)),  # blends as Normal
])
def test_blend_stated_examples(mode, canvas, layer, expected):
    assert pixcomp.blend(mode, canvas, layer) == expected


def test_helpers_stated_examples():
    image = np.array([[[1, 2, 3, 255], [4, 5, 6, 128]], [[7, 8, 9, 0], [0, 0, 0, 2]]], np.uint8)
    halved = pixcomp.add_opacity(image, 0.5)
    assert halved[..., 3].tolist() == [[127, 64], [0, 1]]
    assert np.array_equal(halved[..., :3], image[..., :3])
    assert pixcomp.add_opacity(image, 2)[..., 3].tolist() == [[255, 255], [0, 4]]
    assert pixcomp.add_opacity(image, -1)[..., 3].tolist() == [[0, 0], [0, 0]]
    assert np.array_equal(pixcomp.flip_y(image), image[::-1])
    assert image[0, 0, 3] == 255, "the caller's image was written"
    same = image.copy()
    assert pixcomp.flip_y(same, in_place=True) is same and np.array_equal(same, image[::-1])
    assert pixcomp.is_empty(np.full((3, 2, 4), (255, 255, 255, 0), np.uint8))
    assert not pixcomp.is_empty(image) and pixcomp.is_empty(np.zeros((0, 0, 4), np.uint8))
    assert pixcomp.fit_rect((4, 0, -4, 2), (5, 0, 1, 1)) == (4, 0, 2, 2)
    assert pixcomp.combined_rect([(0, 0, 2, 2), (-3, 1, 1, 5)]) == (-3, 0, 5, 6)
    assert pixcomp.combined_rect(np.array([[1, 1, 1, 1]], np.int32)) == (1, 1, 1, 1)


@pytest.mark.parametrize("call, type_name, message", [
    (lambda: pixcomp.combined_rect([]), "System.IndexOutOfRangeException",
     "Index 0 is out of range of '0' Length."),
    (lambda: pixcomp.merge([]), "System.IndexOutOfRangeException",
     "Index 0 is out of range of '0' Length."),
])
def test_failure_reports_are_exceptions_and_the_process_goes_on(call, type_name, message):
    for _ in range(3):
        with pytest.raises(pixcomp.Failure) as raised:
            call()
        assert (raised.value.type_name, raised.value.message) == (type_name, message)
        assert str(raised.value) == f"{type_name}: {message}"
    test_merge_of_the_headers_example()


IMAGE = np.zeros((4, 3, 4), np.uint8)
BAD_IMAGES = [
    (IMAGE.astype(np.float32), TypeError, "dtype float32"),
    (IMAGE.tolist(), TypeError, "not list"),
    (IMAGE[..., :3], ValueError, "not (4, 3, 3)"),
    (IMAGE.reshape(12, 4), ValueError, "not (12, 4)"),
    (IMAGE[:, ::-1], ValueError, "C-contiguous"),
    (np.zeros((4, 4, 4), np.uint8)[:, 1:3], ValueError, "C-contiguous"),
]
CALLS = [
    ("layers[1] image", lambda bad: pixcomp.merge([(IMAGE, (0, 0), 0), (bad, (0, 0), 0)])),
    ("image", lambda bad: pixcomp.flip_y(bad)),
    ("image", lambda bad: pixcomp.add_opacity(bad, 0.5)),
    ("image", lambda bad: pixcomp.is_empty(bad)),
]


@pytest.mark.parametrize("bad, error, says", BAD_IMAGES)
@pytest.mark.parametrize("name, call", CALLS)
def test_refused_arrays_name_the_argument(bad, error, says, name, call):
    with pytest.raises(error) as raised:
        call(bad)
    assert str(raised.value).startswith(name + " must") and says in str(raised.value)


def test_views_are_taken_as_they_are():
    base = random_layer(np.random.default_rng(7), 6, 5)
    rows = base[1:4]  # contiguous rows of a larger array: a view, taken without a copy
    reading = base.copy()
    reading.flags.writeable = False  # read-only arrays merge; only in-place calls refuse them
    _, merged = pixcomp.merge([(rows, (0, 0), Mode.Multiply), (reading, (0, 0), Mode.Screen)])
    _, expected = pixcomp.merge([(rows.copy(), (0, 0), Mode.Multiply),
                                 (base.copy(), (0, 0), Mode.Screen)])
    assert np.array_equal(merged, expected)
    with pytest.raises(ValueError, match="image must be writable"):
        pixcomp.flip_y(reading, in_place=True)


@pytest.mark.parametrize("layers, error, says", [
    ([(IMAGE, (0, 0), "sparkle")], ValueError, "layers[0] mode: unknown blend mode 'sparkle'"),
    ([(IMAGE, "4;2", 0)], ValueError, "layers[0] position must be 'X,Y'"),
    ([(IMAGE, (0.5, 0), 0)], TypeError, "layers[0] position x must be an int"),
    ([(IMAGE, (2 ** 31 - 2, 0), 0)], ValueError, "reaches beyond the 32-bit coordinate range"),
    ([(IMAGE, (0, 0))], TypeError, "layers[0] must be (image, position, mode)"),
    ([(np.zeros((1, 30000, 4), np.uint8), (0, 0), 0),
      (np.zeros((30000, 1, 4), np.uint8), (0, 0), 0)], ValueError, "beyond the library's"),
])
def test_refused_layers(layers, error, says):
    with pytest.raises(error) as raised:
        pixcomp.merge(layers)
    assert says in str(raised.value)


def test_two_threads_merge_the_same_bytes_as_one_after_the_other():
    random = np.random.default_rng(3)
    stacks = [[(random_layer(random, 256, 256), (i * 3 - 20, i * 5 - 30), mode)
               for i, mode in enumerate(list(Mode) * 2)] for _ in range(2)]
    alone = [pixcomp.merge(stack) for stack in stacks]
    results = [[] for _ in stacks]
    start = threading.Barrier(len(stacks))

    def run(index):
        start.wait()
        for _ in range(4):
            results[index].append(pixcomp.merge(stacks[index]))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(stacks))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for (rect, merged), runs in zip(alone, results):
        assert len(runs) == 4
        for run_rect, run_merged in runs:
            assert run_rect == rect and np.array_equal(run_merged, merged)


def test_a_processor_without_avx2_is_refused_before_loading():
    for lacks, says in [("avx2", "lacks AVX2"), ("avx-state", "does not save the AVX")]:
        with pytest.raises(OSError, match=says):
            pixcomp._pixcomp.Library(pixcomp.library_path(), lacks)
    with pytest.raises(OSError, match="cannot load"):
        pixcomp.load("/nonexistent/libpixcomp.so")
    assert pixcomp.merge([(IMAGE, (0, 0), 0)])[0] == (0, 0, 3, 4)


def test_help_tells_the_whole_module():
    documented = [pixcomp, pixcomp.Mode, pixcomp.Failure, pixcomp.DocumentError] + \
        [getattr(pixcomp, name) for name in pixcomp.__all__]
    assert all(item.__doc__ and item.__doc__.strip() for item in documented)

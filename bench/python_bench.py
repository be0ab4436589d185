#!/usr/bin/env python3
"""pixcomp.merge against the same merge through the C++ reference host, Pillow's alpha_composite
chained over the same layers, and a plain NumPy straight-alpha over in float32.

The stacks are the merge benchmarks' (16 layers of 512 x 512, seed 1234), written by the C++
driver python_bench_stacks, which also times the merge through the reference host. Every figure
is ns per layer-pixel, the best of RUNS merges in each of ROUNDS rounds; within a round each
mode is timed through the reference host and then through Python, so that the machine's drift
falls on both alike (ratios within one run are the figures to compare). "with arrays" adds the conversions a NumPy caller pays
(pixcomp takes the arrays as they are and hands out a new one: nothing to convert). Pin it to
one core and compare the ratios of one run:

    taskset -c 3 python3 bench/python_bench.py build/release/bench/python_bench_stacks [RUNS [ROUNDS]]
"""

import os
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np
from PIL import Image

import pixcomp

LAYERS, SIZE = 16, 512
LAYER_PIXELS = LAYERS * SIZE * SIZE


def best_ns(call, runs):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter_ns()
        call()
        best = min(best, time.perf_counter_ns() - start)
    return best / LAYER_PIXELS


def read_stacks(driver, folder):
    subprocess.run([driver, "write", folder], check=True)
    stacks = {}
    for kind in ("random-alpha", "sprites", "pixel-art"):
        raw = np.fromfile(os.path.join(folder, f"{kind}.raw"), np.uint8)
        stacks[kind] = list(raw.reshape(LAYERS, SIZE, SIZE, 4))
    return stacks


def cpp_figure(driver, kind, mode, runs):
    line = subprocess.run([driver, "time", kind, str(runs), str(int(mode))], check=True,
                          capture_output=True, text=True).stdout.split()
    return float(line[1])


def pillow_chain(images):
    out = images[0]
    for image in images[1:]:
        out = Image.alpha_composite(out, image)
    return out


def numpy_over(layers):
    """Straight-alpha over in float32, layer after layer, back to bytes at the end."""
    color = np.zeros((SIZE, SIZE, 3), np.float32)
    alpha = np.zeros((SIZE, SIZE, 1), np.float32)
    for layer in layers:
        top = layer.astype(np.float32) / 255
        top_alpha = top[..., 3:]
        under = alpha * (1 - top_alpha)
        new_alpha = top_alpha + under
        with np.errstate(invalid="ignore", divide="ignore"):
            color = np.where(new_alpha > 0, (top[..., :3] * top_alpha + color * under) / new_alpha, 0)
        alpha = new_alpha
    return (np.concatenate([color, alpha], axis=2) * 255 + 0.5).astype(np.uint8)


def threads_figure(layers, runs):
    """Merges per second of 1 thread and of 2 at once, each merging its own copy of the stack:
    the merge releases the GIL, so two threads on two cores should merge about twice as many."""
    stacks = [[(layer.copy(), (0, 0), pixcomp.Mode.Normal) for layer in layers] for _ in range(2)]

    def rate(count):
        start = threading.Barrier(count + 1)
        workers = [threading.Thread(target=lambda s=stacks[i]: (start.wait(), [
            pixcomp.merge(s) for _ in range(runs)])) for i in range(count)]
        for worker in workers:
            worker.start()
        began = time.perf_counter()
        start.wait()
        for worker in workers:
            worker.join()
        return count * runs / (time.perf_counter() - began)

    one, two = max(rate(1) for _ in range(3)), max(rate(2) for _ in range(3))
    return one, two


def main():
    driver = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    with tempfile.TemporaryDirectory() as folder:
        stacks = read_stacks(driver, folder)
    print(f"{LAYERS} layers of {SIZE} x {SIZE}, ns per layer-pixel, best of {runs} in each of "
          f"{rounds} rounds; library {pixcomp.library_path()}")
    for kind, layers in stacks.items():
        images = [Image.fromarray(layer, "RGBA") for layer in layers]
        best = {}

        def keep(key, figure):
            best[key] = min(best.get(key, figure), figure)

        for _ in range(rounds):
            keep("pillow", best_ns(lambda: pillow_chain(images), runs))
            keep("pillow arrays", best_ns(
                lambda: np.asarray(pillow_chain([Image.fromarray(l, "RGBA") for l in layers])),
                runs))
            keep("numpy", best_ns(lambda: numpy_over(layers), max(1, runs // 3)))
            for mode in pixcomp.Mode:
                stack = [(layer, (0, 0), mode) for layer in layers]
                keep(("cpp", mode), cpp_figure(driver, kind, mode, runs))
                keep(("py", mode), best_ns(lambda: pixcomp.merge(stack), runs))
        pillow, pillow_arrays, numpy = best["pillow"], best["pillow arrays"], best["numpy"]
        print(f"\n{kind}: Pillow alpha_composite chained {pillow:.2f} ({pillow_arrays:.2f} with "
              f"arrays in and out), NumPy float32 over {numpy:.2f}")
        print(f"{'mode':<11} {'pixcomp':>8} {'C++ host':>9} {'py/C++':>7} "
              f"{'Pillow/py':>10} {'Pillow+arrays/py':>17} {'NumPy/py':>9}")
        for mode in pixcomp.Mode:
            ours, cpp = best[("py", mode)], best[("cpp", mode)]
            print(f"{mode.name:<11} {ours:8.3f} {cpp:9.3f} {ours / cpp:7.2f} "
                  f"{pillow / ours:10.1f} {pillow_arrays / ours:17.1f} {numpy / ours:9.1f}")
    cores = len(os.sched_getaffinity(0))
    if cores >= 2:
        one, two = threads_figure(stacks["random-alpha"], runs)
        print(f"\nthreads (random-alpha, Normal): 1 thread {one:.1f} merges/s, 2 threads "
              f"{two:.1f} merges/s, {two / one:.2f} times as many")
    else:
        print("\nthreads: one core in this process's affinity; pin two cores to see two merge")


if __name__ == "__main__":
    main()

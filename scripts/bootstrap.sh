#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and tests need and the machine lacks.
set -euo pipefail

declare -A probe=(
    [cmake]="command -v cmake"
    [ninja-build]="command -v ninja"
    [g++]="command -v g++"
    [clang]="command -v clang++"
    [libclang-rt-14-dev]="test -n \"\$(find /usr/lib/llvm-14/lib/clang -name 'libclang_rt.fuzzer-x86_64.a' 2>/dev/null)\""
    [libgtest-dev]="test -f /usr/include/gtest/gtest.h"
    [libbenchmark-dev]="test -f /usr/include/benchmark/benchmark.h"
    [libpng-dev]="test -f /usr/include/png.h"
    # Whole-buffer inflate and deflate: the PNG reader's common case and the writer.
    [libdeflate-dev]="test -f /usr/include/libdeflate.h"
    # Only the flatten benchmark's codec table needs it; it runs without when it cannot be had.
    [libspng-dev]="test -f /usr/include/spng.h"
    # The tool's layered documents: the archive and its XML.
    [libzip-dev]="test -f /usr/include/zip.h"
    [libexpat1-dev]="test -f /usr/include/expat.h"
    [binutils]="command -v objdump"
    [mono-mcs]="command -v mcs"
    [mono-runtime]="command -v mono"
    [pkg-config]="command -v pkg-config"
    # The manual page is written from the tool's help at build time; the install test renders it.
    [help2man]="command -v help2man"
    [man-db]="command -v man"
    # The debug tables' generator: clang's parser through its Python bindings, in the system
    # interpreter (Debian installs the bindings for /usr/bin/python3 only).
    [python3]="test -x /usr/bin/python3"
    [python3-clang-14]="/usr/bin/python3 -c 'import clang.cindex; clang.cindex.Index.create()'"
    # The Python module, for Debian's interpreter: its headers, NumPy and pybind11 to build it,
    # pytest for its tests, Pillow for its benchmark's comparison.
    [python3-dev]="test -f /usr/include/python3*/Python.h"
    [python3-numpy]="/usr/bin/python3 -c 'import numpy'"
    [pybind11-dev]="test -f /usr/include/pybind11/pybind11.h"
    [python3-pytest]="/usr/bin/python3 -c 'import pytest'"
    [python3-pil]="/usr/bin/python3 -c 'import PIL'"
    # Only the merge benchmark's comparison column needs it; it runs without when it cannot be had.
    [libpixman-1-dev]="test -f /usr/include/pixman-1/pixman.h"
)

missing=()
for package in "${!probe[@]}"; do
    eval "${probe[$package]}" >/dev/null 2>&1 || missing+=("$package")
done

if ((${#missing[@]})); then
    echo "bootstrap: installing ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
fi

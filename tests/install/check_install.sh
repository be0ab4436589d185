#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds hosts against it without this source
# tree: through find_package(pixcomp) and through pkg-config, and the merge host that the
# installed header shows, which must print what the header says; then runs the installed tool.
# Usage: check_install.sh BUILD_DIR CONSUMER_SOURCE WORK_DIR C_COMPILER CXX_COMPILER
set -euo pipefail
build=$1 consumer=$2 work=$3 cc=$4 cxx=$5
rm -rf "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

cmake -S "$consumer" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/minimal_host"
"$work/cmake/reference_host"

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
library=$(pkg-config --variable=library pixcomp)
# shellcheck disable=SC2046  # the flags are words
"$cc" -o "$work/pkg-config-host" "$consumer/minimal_host.c" \
      -DPIXCOMP_LIBRARY_PATH="\"$library\"" $(pkg-config --cflags --libs pixcomp)
"$work/pkg-config-host"
pkg-config --exists pixcomp-host

# The header's example is built exactly as it stands there, and must print what it states.
header=$prefix/include/pixcomp/abi.h
between() { sed -n "/^---- begin $1 ----\$/,/^---- end $1 ----\$/{//!p}" "$header"; }
between merge_host.c >"$work/merge_host.c"
between "merge_host output" >"$work/merge_host.expected"
[[ -s $work/merge_host.c && -s $work/merge_host.expected ]] || {
    echo "abi.h: no merge host example between its marker lines" >&2
    exit 1
}
# shellcheck disable=SC2046  # the flags are words
"$cc" -std=c11 -Wall -Wextra -Werror -o "$work/merge_host" "$work/merge_host.c" \
      $(pkg-config --cflags --libs pixcomp)
"$work/merge_host" "$library" >"$work/merge_host.out"
diff -u "$work/merge_host.expected" "$work/merge_host.out"

version=$(env -u PIXCOMP_LIBRARY "$prefix/bin/pixcomp" --version)
echo "$version"
grep -qx "library: $prefix/lib/libpixcomp.so" <<<"$version"

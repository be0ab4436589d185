#!/usr/bin/env bash
# The rooms check finds each kind of arrow it must refuse: each case adds one include to a copy
# of the rooms and expects the check to fail naming it. Usage: check_rooms_faults.sh SOURCE_DIR
set -euo pipefail
root=$1
check=$(dirname "$0")/check_rooms.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# file | include line added | what the check must say
cases=(
    "src/blend/BlendCore.h|#include \"merge/LayerDraw.h\"|src/blend/BlendCore.h (blend) includes merge/LayerDraw.h (merge)"
    "src/frame/Exports.cpp|#include <pixcomp/host.h>|src/frame/Exports.cpp (src) includes pixcomp/host.h (host)"
    "host/src/host.cpp|#include <pixcomp/documents/Image.h>|host/src/host.cpp (host) includes pixcomp/documents/Image.h (documents)"
    "documents/src/Png.cpp|#include \"Output.h\"|documents/src/Png.cpp includes Output.h, which is in no room"
    "include/pixcomp/abi.h|#include <pixcomp/host.h>|include/pixcomp/abi.h (include) includes pixcomp/host.h (host)"
    "python/src/Library.cpp|#include \"PixcompLibrary.h\"|python/src/Library.cpp includes PixcompLibrary.h, which is in no room"
)

status=0
for entry in "${cases[@]}"; do
    IFS='|' read -r file line expected <<<"$entry"
    rm -rf "${scratch:?}"/*
    cp -r "$root/include" "$root/src" "$root/host" "$root/documents" "$root/tool" "$root/python" \
        "$scratch/"
    echo "$line" >>"$scratch/$file"
    if output=$("$check" "$scratch" 2>&1); then
        echo "not refused: $line in $file"
        status=1
    elif [[ $output != *"$expected"* ]]; then
        echo "refused without naming it: $line in $file: $output"
        status=1
    fi
done
exit $status

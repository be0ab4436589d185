#!/usr/bin/env bash
# The library's rooms and the one way data flows between them: a file may include its own room
# and the rooms below it, never one above or beside it. Usage: check_rooms.sh SRC_DIR
set -euo pipefail
src=$1

# Rank of each room, the one list of them (the README's layout section points here); a room
# includes only rooms of a lower rank. blend and diagnostics share a rank so that neither includes
# the other.
declare -A rank=(
    [services]=0
    [blend]=1 [diagnostics]=1
    [collections]=2
    [merge]=3
    [Editor]=4
    [frame]=5
)

status=0
while IFS= read -r -d '' file; do
    relative=${file#"$src"/}
    room=${relative%%/*}
    if [[ -z ${rank[$room]+set} ]]; then
        echo "$relative: in no room of the library"
        status=1
        continue
    fi
    while IFS= read -r included; do
        target=${included%%/*}
        [[ $target == "$room" || $target == pixcomp ]] && continue
        # Generated at build time inside the room that uses it.
        [[ $included == *.generated.h ]] && continue
        if [[ -z ${rank[$target]+set} ]]; then
            echo "$relative includes $included, which is in no room"
            status=1
        elif ((rank[$target] >= rank[$room])); then
            echo "$relative ($room) includes $included ($target): an arrow that runs up or across"
            status=1
        fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find "$src" \( -name '*.h' -o -name '*.cpp' \) -print0)
exit $status

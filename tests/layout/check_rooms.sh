#!/usr/bin/env bash
# The rooms and the one way data flows between them: a file may include its own room and the
# rooms below it, never one above or beside it. Two tables: the library's rooms under src/, and
# the house's rooms, the top folders that build something (tests, bench and fuzz use any room and
# are not ranked). Usage: check_rooms.sh SOURCE_DIR
set -euo pipefail
root=$1
status=0

# Rank of each room of the library, the one list of them (the README's layout section points
# here); a room includes only rooms of a lower rank. blend and diagnostics share a rank so that
# neither includes the other.
declare -A rank=(
    [services]=0
    [blend]=1 [diagnostics]=1
    [collections]=2
    [merge]=3
    [Editor]=4
    [frame]=5
)

# Rank of each room of the house: the boundary header at the bottom, the library and its
# reference host on it (side by side: neither includes the other), the document readers on the
# host, and on top the tool and the Python module side by side.
declare -A house=(
    [include]=0
    [src]=1 [host]=1
    [documents]=2
    [tool]=3 [python]=3
)

# The house's room of an include as `file` writes it: the public headers under pixcomp/ say whose
# they are; any other quoted name must be the including room's own, found beside the file or from
# the room's top (or generated there at build time); other names in angle brackets are the
# system's and third parties'. Prints nothing for those, "?" for a name in no room.
house_room_of() {
    local included=$1 quoted=$2 room=$3 file=$4
    case $included in
        pixcomp/abi.h) echo include ;;
        pixcomp/host.h | pixcomp/host/*) echo host ;;
        pixcomp/documents/*) echo documents ;;
        *)
            [[ $quoted == yes ]] || return 0
            if [[ -f $(dirname "$file")/$included || -f $root/$room/$included ||
                  $included == *.generated.h ]]; then
                echo "$room"
            else
                echo "?"
            fi
            ;;
    esac
}

# Reports `included` (in room `target`) from `relative` (in room `room`) when the rank table named
# by $1 has no such room, or ranks it at or above the including room.
judge() {
    local -n ranks=$1
    local relative=$2 room=$3 included=$4 target=$5
    if [[ -z ${ranks[$target]+set} ]]; then
        echo "$relative includes $included, which is in no room"
        status=1
    elif ((ranks[$target] >= ranks[$room])); then
        echo "$relative ($room) includes $included ($target): an arrow that runs up or across"
        status=1
    fi
}

check_src() {
    local src=$root/src file relative room included target
    while IFS= read -r -d '' file; do
        relative=${file#"$src"/}
        room=${relative%%/*}
        if [[ -z ${rank[$room]+set} ]]; then
            echo "src/$relative: in no room of the library"
            status=1
            continue
        fi
        while IFS= read -r included; do
            target=${included%%/*}
            [[ $target == "$room" || $target == pixcomp ]] && continue
            # Generated at build time inside the room that uses it.
            [[ $included == *.generated.h ]] && continue
            judge rank "src/$relative" "$room" "$included" "$target"
        done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
    done < <(find "$src" \( -name '*.h' -o -name '*.cpp' \) -print0)
}

check_house() {
    local room file relative line quoted included target
    for room in "${!house[@]}"; do
        while IFS= read -r -d '' file; do
            relative=${file#"$root"/}
            while IFS= read -r line; do
                quoted=no
                [[ $line == \"* ]] && quoted=yes
                included=${line:1:-1}
                target=$(house_room_of "$included" "$quoted" "$room" "$file")
                [[ -z $target || $target == "$room" ]] && continue
                judge house "$relative" "$room" "$included" "$target"
            done < <(sed -n 's/^#include \([<"][^>"]*[>"]\).*/\1/p' "$file")
        done < <(find "$root/$room" \( -name '*.h' -o -name '*.cpp' \) -print0)
    done
}

check_src
check_house
exit $status

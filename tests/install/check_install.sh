#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds hosts against it without this source
# tree: through find_package(pixcomp) and through pkg-config, and the merge host that the
# installed header shows, which must print what the header says; then runs the installed tool
# and the installed Python module, and reads the installed guide and manual page.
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
# The files name the install's folders plainly, as a Debian package's do.
for value in "$(pkg-config --cflags --libs pixcomp pixcomp-host)" "$library"; do
    if [[ $value == *//* || $value == */../* || $value == */./* ]]; then
        echo "pkg-config gives a path that is not plain: $value" >&2
        exit 1
    fi
done
[[ $library == "$prefix/lib/libpixcomp.so" ]]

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
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror -o "$work/merge_host" "$work/merge_host.c" \
      $(pkg-config --cflags --libs pixcomp)
"$work/merge_host" "$library" >"$work/merge_host.out"
diff -u "$work/merge_host.expected" "$work/merge_host.out"

# The guide's C host, as it stands in the installed guide: given the object's path it prints the
# pixel it states; given none, the bare name is not found and it says so instead of crashing.
guide=$prefix/share/doc/pixcomp/README.md
sed -n '/^## Binding the library$/,/^## /p' "$guide" | sed -n '/^```c$/,/^```$/{//!p}' \
    >"$work/guide_host.c"
[[ -s $work/guide_host.c ]] || { echo "$guide: no C host under Binding the library" >&2; exit 1; }
# shellcheck disable=SC2046  # the flags are words
"$cc" -std=c11 -Wall -Wextra -Werror -o "$work/guide_host" "$work/guide_host.c" \
      $(pkg-config --cflags --libs pixcomp)
[[ $("$work/guide_host" "$library") == "105 60 40 255" ]]
status=0
(cd "$work" && env -u LD_LIBRARY_PATH ./guide_host) 2>"$work/guide_host.err" || status=$?
[[ $status == 1 ]] || { echo "the guide's host without an object ended with $status" >&2; exit 1; }
grep -q 'libpixcomp.so' "$work/guide_host.err"

version=$(env -u PIXCOMP_LIBRARY "$prefix/bin/pixcomp" --version)
echo "$version"
grep -qx "library: $prefix/lib/libpixcomp.so" <<<"$version"

# The Python module, from the prefix alone: it finds the installed object, and merges.
env -u PIXCOMP_LIBRARY PYTHONPATH="$prefix/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 \
    /usr/bin/python3 - "$prefix/lib/libpixcomp.so" <<'PYTHON'
import os, sys
import numpy as np
import pixcomp
assert os.path.samefile(pixcomp.library_path(), sys.argv[1]), pixcomp.library_path()
rect, merged = pixcomp.merge([(np.full((1, 2, 4), 255, np.uint8), (0, 0), "normal"),
                              (np.array([[[255, 0, 0, 128]]], np.uint8), (1, 0), "multiply")])
assert rect == (0, 0, 2, 1) and merged.tolist() == [[[255, 255, 255, 255], [255, 126, 126, 255]]]
PYTHON

# The guide: every place where the installed header sends its reader to the README names a
# section of it that the installed README has.
[[ -s $guide ]] || { echo "no guide at $guide" >&2; exit 1; }
comments=$(sed -e 's/^ *\* *//' -e 's/^ *\/\* *//' "$header" | tr '\n' ' ' | tr -s ' ')
mentions=$(grep -o 'README' <<<"$comments" | wc -l)
mapfile -t sections < <(grep -o 'README, "[^"]*"' <<<"$comments" | sed 's/^README, "\(.*\)"$/\1/')
if ((mentions == 0 || ${#sections[@]} != mentions)); then
    echo "abi.h mentions the README $mentions times but names a section ${#sections[@]} times" >&2
    exit 1
fi
for section in "${sections[@]}"; do
    grep -qxF -e "## $section" -e "### $section" "$guide" || {
        echo "abi.h names the README section \"$section\", which $guide lacks" >&2
        exit 1
    }
done

# The manual page renders without a warning and describes every command the tool lists.
page=$prefix/share/man/man1/pixcomp.1
[[ -s $page ]] || { echo "no manual page at $page" >&2; exit 1; }
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$work/pixcomp.1.txt" 2>"$work/pixcomp.1.warnings"
if [[ -s $work/pixcomp.1.warnings ]]; then
    cat "$work/pixcomp.1.warnings" >&2
    exit 1
fi
grep -q '^ *pixcomp - ' "$work/pixcomp.1.txt"
mapfile -t commands < <(env -u PIXCOMP_LIBRARY "$prefix/bin/pixcomp" --help |
                        sed -n '/^Commands:$/,/^$/s/^  \([a-z]\+\) .*/\1/p')
((${#commands[@]} > 0))
for command in "${commands[@]}"; do
    grep -qx "   pixcomp $command" "$work/pixcomp.1.txt" || {
        echo "the manual page does not describe pixcomp $command" >&2
        exit 1
    }
done
# DESCRIPTION opens with prose, every usage line being in SYNOPSIS; merge's every form and option
# is there, the document forms and --list among them.
description=$(sed -n '/^DESCRIPTION$/,/^[A-Z]/{/^DESCRIPTION$/d;/^ *$/d;p}' "$work/pixcomp.1.txt" | head -1)
[[ $description == "       Runs "* ]] || {
    echo "the manual page's DESCRIPTION opens with: $description" >&2
    exit 1
}
merge=$(sed -n '/^   pixcomp merge$/,/^   pixcomp [a-z]*$/p' "$work/pixcomp.1.txt")
for form in "or: pixcomp merge -o OUT.png DOC.ora" "or: pixcomp merge --list DOC.ora" \
            "-o, --output OUT.png" "--list" "--mode M" "--at X,Y" "--opacity F"; do
    grep -qF -- "$form" <<<"$merge" || {
        echo "the manual page's pixcomp merge lacks $form" >&2
        exit 1
    }
done

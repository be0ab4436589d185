#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, starting from its committed seeds in fuzz/corpus/;
# any finding (a crash, a sanitizer report, a broken rule, a hang) fails the run and its input is
# kept under build/fuzz/runs/TARGET/. Build first with `cmake --workflow --preset fuzz`.
# Usage: scripts/fuzz.sh [SECONDS-PER-TARGET]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
targets=build/fuzz/fuzz
runs=build/fuzz/runs
rm -rf "$runs"
status=0
for seeds in fuzz/corpus/*/; do
    name=$(basename "$seeds")
    work=$runs/$name
    mkdir -p "$work/corpus"
    cp "$seeds"* "$work/corpus/"
    # The document readers may hold what the tool may: one image at its pixel limit, 536,870,911
    # pixels of 4 bytes, just under 2 GiB in one block; any larger allocation is a finding. The
    # resident limit leaves room for that image beside the sanitizers' own memory.
    limits=()
    case $name in
        png | ora | psd) limits=(-malloc_limit_mb=2048 -rss_limit_mb=4096) ;;
    esac
    # The committed seeds stay as they are; what the run learns goes to its own corpus.
    if "$targets/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        "${limits[@]}" -artifact_prefix="$work/" "$work/corpus" >"$work/log" 2>&1; then
        executions=$(awk '/stat::number_of_executed_units/ {print $2}' "$work/log")
        echo "fuzz: ${name}_fuzz: $executions executions in ${seconds} s, no finding"
    else
        echo "fuzz: ${name}_fuzz: FINDING (log and input in $work)"
        tail -n 60 "$work/log"
        status=1
    fi
done
exit $status

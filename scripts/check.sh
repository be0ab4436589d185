#!/usr/bin/env bash
# Builds everything and runs every test: the release build against the shipped freestanding
# object (including the long exhaustive tests, once), then the suites again against the hosted
# object under ASan and UBSan, the concurrency suites under TSan, and finally each fuzz target for
# a minute from its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake --workflow --preset release
cmake --workflow --preset asan
cmake --workflow --preset tsan
cmake --workflow --preset fuzz
scripts/fuzz.sh 60

#!/usr/bin/env bash
# Builds everything and runs every test: the release build against the shipped freestanding
# object (including the long exhaustive tests, once), then the suites again against the hosted
# object under ASan and UBSan, the concurrency suites under TSan, and finally each fuzz target for
# a minute from its seeds. The Makefile generator, as packagers and many users build, builds
# the default configuration once more (its tests are the release build's, not run again).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake --workflow --preset release
cmake -S . -B build/make -G 'Unix Makefiles'
cmake --build build/make -j"$(nproc)"
cmake --workflow --preset asan
cmake --workflow --preset tsan
cmake --workflow --preset fuzz
scripts/fuzz.sh 60

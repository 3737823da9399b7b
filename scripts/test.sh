#!/usr/bin/env bash
# Installs what is missing, builds the door twice (plain, and with the address
# and undefined-behaviour sanitizers) and runs every test against both.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-test -j "$jobs"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLOTMARA_SANITIZE=ON -DLOTMARA_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
echo "== tests, plain build"
ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 600
echo "== tests, sanitizer build"
ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600

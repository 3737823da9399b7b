#!/usr/bin/env bash
# Installs what is missing, builds the door twice (plain, and with the address
# and undefined-behaviour sanitizers) and runs every test against both, then
# fuzzes every reader of outside input for a bounded time.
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
echo "== fuzzing, ${FUZZ_SECONDS:=15} s a target"
FUZZ_SECONDS=$FUZZ_SECONDS FUZZ_PARALLEL=${FUZZ_PARALLEL:-$jobs} bash scripts/fuzz.sh
echo "== robustness figures"
./build-test/bench/robustness_report

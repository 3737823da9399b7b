#!/usr/bin/env bash
# Builds the door and starts a LOCAL session in demo/run, a copy of demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOTMARA_TESTS=OFF -DLOTMARA_BENCH=OFF >/dev/null
# The door, its item tool and the compressed man pages: what "cmake --install build" installs.
cmake --build build
mkdir -p demo/run
cp -n demo/open.ans demo/open.asc demo/run/ 2>/dev/null || true
cd demo/run
exec ../../build/lotmara LOCAL

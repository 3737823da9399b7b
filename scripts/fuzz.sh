#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz and runs each for a bounded
# time on a copy of its seed corpus; prints the cases run and crashes found
# per target and in all, and exits non-zero when any target crashed.
#
#   FUZZ_SECONDS   seconds per target (default 20)
#   FUZZ_TARGETS   the targets to run (default: all), e.g. "fuzz_ansi fuzz_items"
#   FUZZ_PARALLEL  how many targets run at once (default 1)
#
# Needs clang++ with its libFuzzer runtime (Debian: clang, libclang-rt-14-dev);
# installs nothing. Crash inputs are kept in build-fuzz/fuzz-run/<target>/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
seconds=${FUZZ_SECONDS:-20}
parallel=${FUZZ_PARALLEL:-1}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DLOTMARA_FUZZ=ON -DLOTMARA_TESTS=OFF -DLOTMARA_BENCH=OFF >/dev/null
if ! ninja -C "$build" fuzz_all >"$build/fuzz-build.log" 2>&1; then
  tail -40 "$build/fuzz-build.log" >&2
  echo "fuzz: build failed" >&2
  exit 2
fi

if [[ -n ${FUZZ_TARGETS:-} ]]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for src in "$root"/fuzz/fuzz_*.cpp; do
    name=$(basename "$src" .cpp)
    [[ $name == fuzz_support ]] || targets+=("$name")
  done
fi

# Runs one target and writes "<cases> <crashes>" to its result file.
run_one() {
  local name=$1 work=$build/fuzz-run/$1
  rm -rf "$work"
  mkdir -p "$work/corpus"
  if [[ -d $root/fuzz/corpus/$name ]]; then cp -r "$root/fuzz/corpus/$name/." "$work/corpus/"; fi
  local maxlen=4096
  [[ $name == fuzz_items || $name == fuzz_league_packet ]] && maxlen=8192
  set +e
  "$build/fuzz/$name" -max_total_time="$seconds" -max_len="$maxlen" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/" \
    "$work/corpus" >"$work/log" 2>&1
  local rc=$?
  set -e
  local cases crashes
  cases=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  crashes=$(find "$work" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' \
    -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  if [[ $rc -ne 0 && $crashes -eq 0 ]]; then crashes=1; fi
  echo "${cases:-0} $crashes" >"$work/result"
}

mkdir -p "$build/fuzz-run"
running=0
for name in "${targets[@]}"; do
  if [[ ! -x $build/fuzz/$name ]]; then
    echo "fuzz: no target $name" >&2
    exit 2
  fi
  run_one "$name" &
  running=$((running + 1))
  if ((running >= parallel)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

# The figures, also kept in build-fuzz/fuzz-summary.txt for the robustness report.
total_cases=0 total_crashes=0
summary=$build/fuzz-summary.txt
: >"$summary"
for name in "${targets[@]}"; do
  read -r cases crashes <"$build/fuzz-run/$name/result"
  line="$name: $cases cases, $crashes crashes"
  if ((crashes > 0)); then line+=" (see $build/fuzz-run/$name/log)"; fi
  echo "$line" | tee -a "$summary"
  total_cases=$((total_cases + cases))
  total_crashes=$((total_crashes + crashes))
done
echo "fuzz: ${#targets[@]} targets, ${seconds} s each, $total_cases cases, $total_crashes crashes" | tee -a "$summary"
((total_crashes == 0))

#!/usr/bin/env bash
# Builds every fuzz target with clang and libFuzzer (ASan and UBSan) in
# build-fuzz and runs each for the given number of seconds (default 300),
# starting from its seed corpus in fuzz/corpus/<target>. New corpus entries,
# crash inputs and the logs go to build-fuzz/fuzz-run/<target>/, never into
# the tree. FUZZ_TARGETS limits the targets; extra libFuzzer options can be
# given in FUZZ_OPTIONS (-fork=2 -ignore_crashes=1 goes on after a crash).
# Exits 1 when a target found a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
SECONDS_EACH="${1:-300}"
BUILD="${FUZZ_BUILD:-build-fuzz}"
JOBS="${JOBS:-$(nproc)}"
# One list of targets: the one fuzz/CMakeLists.txt builds.
ALL="$(sed -n 's/^set(WD_FUZZ_TARGETS \(.*\))$/\1/p' fuzz/CMakeLists.txt)"
[ -n "$ALL" ] || { echo "no WD_FUZZ_TARGETS in fuzz/CMakeLists.txt" >&2; exit 1; }
TARGETS="${FUZZ_TARGETS:-$ALL}"

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWD_SANITIZE=ON -DWD_FUZZ=ON \
  -DWD_TESTS=OFF -DWD_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target fuzz_all

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
crashed=()
for t in $TARGETS; do
  run="$BUILD/fuzz-run/$t"
  mkdir -p "$run/corpus" "$run/artifacts" "$run/tmp"
  echo "== $t: $SECONDS_EACH s"
  # failover8 is failover's source on the 8-bit framework build: the same seeds.
  seeds="fuzz/corpus/${t%8}"
  [ "$t" = failover8 ] || seeds="fuzz/corpus/$t"
  touch "$run/started"  # crash inputs of earlier runs stay, but are not counted again
  rc=0
  # The first corpus directory receives the new entries; the seeds are only read.
  TMPDIR="$run/tmp" "$BUILD/fuzz/fuzz_$t" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$run/artifacts/" ${FUZZ_OPTIONS:-} \
    "$run/corpus" "$seeds" >"$run/log" 2>&1 || rc=$?
  # The last status line: executions (#), coverage, corpus size, speed.
  grep -E "^#[0-9]+" "$run/log" | tail -1 | sed 's/^/   /' || true
  artefacts=$(find "$run/artifacts" -type f -newer "$run/started" | wc -l)
  if [ "$rc" -ne 0 ] || [ "$artefacts" -gt 0 ]; then
    crashed+=("$t")
    echo "   FAILED (exit $rc, $artefacts crash inputs), see $run/log"
    grep -m1 -E "fuzz check failed|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error" -A2 "$run/log" |
      sed 's/^/   /' || true
    find "$run/artifacts" -type f -newer "$run/started" | sort | head -20 | sed 's/^/   input: /'
    if [ "$artefacts" -gt 20 ]; then echo "   ..."; fi
  fi
done
if [ ${#crashed[@]} -gt 0 ]; then
  echo "Crashes in: ${crashed[*]}"
  exit 1
fi
echo "No crashes."

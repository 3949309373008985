#!/usr/bin/env bash
# Builds the framework's in-process tests with ThreadSanitizer in build-tsan
# and runs the thread tests (the suites named Threads*, in one program run);
# a reported race fails the run. Extra arguments go to the test program
# (e.g. --gtest_repeat=5).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${TSAN_BUILD:-build-tsan}"
JOBS="${JOBS:-3}"
# A race halts the test program with a failing status.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:exitcode=66:second_deadlock_stack=1}"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWD_TSAN=ON -DWD_SANITIZE=OFF -DWD_TESTS=ON \
  -DWD_BENCHMARKS=OFF ${CMAKE_LAUNCHERS:-} >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target wdbase_tests
cd "$BUILD/framework/tests"
./wdbase_tests --gtest_filter='Threads*:*/Threads*' "$@"

#!/usr/bin/env bash
# Builds tdswire23 and its peer and manager test programs with
# ThreadSanitizer in build-tsan-tds and runs the tests in which several
# threads use one connection (statements of their own allocated, run and
# freed by each, SQLCancel from a second thread, a busy connection, the
# manager's threading levels); a reported race fails the run. Extra
# arguments go to the test programs (e.g. --gtest_repeat=5).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${TSAN_BUILD:-build-tsan-tds}"
JOBS="${JOBS:-2}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:exitcode=66:second_deadlock_stack=1}"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTDS_TSAN=ON -DWD_SANITIZE=OFF -DWD_TESTS=ON \
  -DWD_BENCHMARKS=OFF ${CMAKE_LAUNCHERS:-} >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target tdsnet_tests tdsmanager_tests
cd "$BUILD/sqlserver"
./tdsnet_tests --gtest_filter='*Thread*:*BusyOwner*:*Owner*:*Cancel*' "$@"
./tdsmanager_tests --gtest_filter='*Threading*' "$@"

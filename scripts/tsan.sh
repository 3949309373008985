#!/usr/bin/env bash
# Builds the framework's in-process tests with ThreadSanitizer in build-tsan
# and runs the thread tests (the suites named Threads*, in one program run),
# then the same for drdawire23: its tests that call into a statement from a
# second thread (cancels beside executions and fetches, on the scripted peer
# and on Derby) and its Threads* suites on Derby (threads on connections of
# their own and on one shared connection); then orawire23's Threads* suites
# against the TNS peer and tdswire23's thread tests (scripts/tsan-tds.sh). A
# reported race fails the run. Extra arguments go to the test programs (e.g.
# --gtest_repeat=5). TSAN_DB2=0 leaves drdawire23 out, TSAN_ORA=0 orawire23,
# TSAN_TDS=0 tdswire23.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${TSAN_BUILD:-build-tsan}"
JOBS="${JOBS:-3}"
# A race halts the test program with a failing status.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:exitcode=66:second_deadlock_stack=1}"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWD_TSAN=ON -DWD_SANITIZE=OFF -DWD_TESTS=ON \
  -DWD_BENCHMARKS=OFF ${CMAKE_LAUNCHERS:-} >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target wdbase_tests
(cd "$BUILD/framework/tests" && ./wdbase_tests --gtest_filter='Threads*:*/Threads*' "$@")
# orawire23: its thread tests (Threads*) through the manager against the
# TNS peer. TSAN_ORA=0 leaves it out.
if [ "${TSAN_ORA:-1}" != 0 ]; then
  cmake --build "$BUILD" -j"$JOBS" --target oradriver_peer_tests
  (cd "$BUILD/oracle/driver" && ./oradriver_peer_tests --gtest_filter='Threads*:*/Threads*' "$@")
fi
# tdswire23, a code base of its own, in its own build (scripts/tsan-tds.sh):
# the thread tests of its peer and manager programs. TSAN_TDS=0 leaves it out.
if [ "${TSAN_TDS:-1}" != 0 ]; then
  TSAN_BUILD="${TSAN_TDS_BUILD:-build-tsan-tds}" JOBS="$JOBS" scripts/tsan-tds.sh "$@"
fi
if [ "${TSAN_DB2:-1}" != 0 ]; then
  cmake --build "$BUILD" -j"$JOBS" --target db2driver_tests db2driver_derby_tests
  cd "$BUILD/db2/driver"
  ./db2driver_tests --gtest_filter='CancelTest.*:ExecuteTest.Cancel*:*AsyncCancelTest.*:*SplitRepliesTest.*:PrepareTest.Cancel*:DeadlineTest.Cancel*' "$@"
  ./db2driver_derby_tests --gtest_filter='DerbyCancelTest.*:Threads*' "$@"
fi

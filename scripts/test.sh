#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test: each test program whole
# (the long ones in shards), so that a program's servers start once. Ends
# with the slowest tests of the run (scripts/slowest-tests.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
JOBS="${JOBS:-$(nproc)}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The benchmarks are built by scripts/build.sh (Release); no test runs them.
# Line tables (-g1) are all the sanitizers' reports need, and lld links the
# instrumented programs in a third of the time.
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DWD_SANITIZE=ON -DWD_TESTS=ON -DWD_BENCHMARKS=OFF \
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DWD_LINKER=lld >/dev/null
cmake --build build-test -j"$JOBS"
rm -rf build-test/test-results
ctest --test-dir build-test --output-on-failure -j"$JOBS" --timeout 900
scripts/slowest-tests.sh build-test 10

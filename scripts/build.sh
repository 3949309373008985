#!/usr/bin/env bash
# Main job: installs what is needed, builds every deliverable in release mode
# and installs it into ./install (or $PREFIX), then runs the first query end
# to end (scripts/e2e.sh): a private Derby behind the drdaproxy program, the
# installed drdawire23 registered in private unixODBC files, isql and a
# pyodbc script. Derby and the proxy are stopped also when a step fails.
# Then the same round trip for orawire23 (scripts/e2e_oracle.sh) against the
# tnspeer program in its SQL mode, and for tdswire23 (scripts/e2e_sqlserver.sh)
# against the tdspeer program in its SQL mode: the project's test peers on an
# embedded engine, not the real servers, over unencrypted connections. Each
# peer is stopped also when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
PREFIX="${PREFIX:-$PWD/install}"
JOBS="${JOBS:-$(nproc)}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DWD_TESTS=OFF -DWD_BENCHMARKS=ON -DCMAKE_INSTALL_PREFIX="$PREFIX" >/dev/null
cmake --build build -j"$JOBS"
cmake --install build >/dev/null
echo "Installed into $PREFIX"
scripts/e2e.sh "$PREFIX" build/lib/testsupport/drdaproxy
scripts/e2e_oracle.sh "$PREFIX" build/lib/testsupport/tnspeer
scripts/e2e_sqlserver.sh "$PREFIX" build/lib/testsupport/tdspeer

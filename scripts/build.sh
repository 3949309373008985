#!/usr/bin/env bash
# Main job: installs what is needed, builds every deliverable and installs it
# into ./install (or $PREFIX).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
PREFIX="${PREFIX:-$PWD/install}"
JOBS="${JOBS:-$(nproc)}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DWD_TESTS=OFF -DWD_BENCHMARKS=ON -DCMAKE_INSTALL_PREFIX="$PREFIX" >/dev/null
cmake --build build -j"$JOBS"
cmake --install build >/dev/null
echo "Installed into $PREFIX"

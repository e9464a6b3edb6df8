#!/usr/bin/env bash
# Installs what is missing, builds orevane and its tests and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh libgtest-dev libbenchmark-dev graphviz

jobs=$(nproc)

echo "== build and test =="
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DOREVANE_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

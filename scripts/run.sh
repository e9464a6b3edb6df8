#!/usr/bin/env bash
# Installs what is missing, builds orevane and runs the default search on the
# bundled example map and inventory. Extra arguments go to orevane.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DOREVANE_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target orevane orevane-map
exec build/orevane "$@"

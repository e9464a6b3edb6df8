#!/usr/bin/env bash
# Installs what is missing, builds orevane and runs the default search on the
# bundled example map and inventory. Extra arguments go to orevane. Only
# orevane's result reaches standard output (the build's own lines go to
# standard error), so `scripts/run.sh > best.txt` keeps a setup file that
# `build/orevane --print "$PWD/best.txt"` reads back. The example's data files
# are copied beside the program only where none is there yet.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh >&2
# Every option this build relies on is set here, so the build folder that
# scripts/test.sh also uses cannot leave another value in the cache.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DOREVANE_TESTS=OFF -DOREVANE_BENCH=OFF \
  -DOREVANE_SANITIZE=OFF -DOREVANE_FUZZ=OFF >&2
cmake --build build -j"$(nproc)" --target orevane orevane-map >&2
exec build/orevane "$@"

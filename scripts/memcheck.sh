#!/usr/bin/env bash
# Runs the built program under valgrind's memcheck: a short hill climbing, a
# short genetic search and print mode on the search's report, each on the
# example data in a scratch folder. Fails on any invalid access or leak.
# Usage: scripts/memcheck.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build"/orevane data/sites.txt data/mira.dot data/inventory.txt "$work"/

memcheck() {
  valgrind -q --error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible "$work"/orevane "$@"
}

memcheck --iterations 3 --population 20 >"$work"/hc.txt 2>"$work"/hc.log || { cat "$work"/hc.log; exit 1; }
memcheck --ga --iterations 3 --population 20 >"$work"/ga.txt 2>"$work"/ga.log || { cat "$work"/ga.log; exit 1; }
memcheck --print hc.txt >"$work"/print.txt 2>"$work"/print.log || { cat "$work"/print.log; exit 1; }
cmp -s "$work"/hc.txt "$work"/print.txt || { echo "print mode does not read the report back"; exit 1; }
echo "memcheck: hill climbing, genetic search and print mode clean"

#!/usr/bin/env bash
# Runs the built program under valgrind's memcheck: a short hill climbing, a
# short genetic search, print mode on the search's report, a plan with pins
# and a site not owned and one from its result, and a refused
# inventory, each on the example data in a scratch folder. Fails on any
# invalid access or leak.
# Usage: scripts/memcheck.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build"/orevane data/sites.txt data/mira.dot data/inventory.txt "$work"/

# Exit status 99 marks memcheck's findings, apart from the program's own 1.
leaks=definite,indirect,possible
memcheck() {
  valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds="$leaks" \
    --errors-for-leak-kinds="$leaks" "$work"/orevane "$@"
}

memcheck --iterations 3 --population 20 >"$work"/hc.txt 2>"$work"/hc.log || { cat "$work"/hc.log; exit 1; }
memcheck --ga --iterations 3 --population 20 >"$work"/ga.txt 2>"$work"/ga.log || { cat "$work"/ga.log; exit 1; }
memcheck --print hc.txt >"$work"/print.txt 2>"$work"/print.log || { cat "$work"/print.log; exit 1; }
cmp -s "$work"/hc.txt "$work"/print.txt || { echo "print mode does not read the report back"; exit 1; }
# A plan with a site not owned and a pinned probe, then one from its result.
printf '501,-\n101,M10\n' >"$work"/fixed.txt
memcheck --fixed fixed.txt --iterations 3 --population 20 >"$work"/plan.txt 2>"$work"/plan.log ||
  { cat "$work"/plan.log; exit 1; }
memcheck --fixed fixed.txt --from plan.txt --anneal --iterations 3 --population 20 >"$work"/from.txt \
  2>"$work"/from.log || { cat "$work"/from.log; exit 1; }
# A refused inventory ends through the failure report, still clean. The
# process ends with the failure's exception alive, which memcheck counts as
# possibly lost, so only definite leaks count here.
leaks=definite,indirect
printf 'M5,1\nX,1\n' >"$work"/bad.txt
status=0
memcheck -i bad.txt >"$work"/bad.out 2>"$work"/bad.log || status=$?
[ "$status" -eq 1 ] || { cat "$work"/bad.log; echo "refused inventory: status $status"; exit 1; }
echo "memcheck: hill climbing, genetic search, print mode, a plan with pins and from a setup, and a refused inventory clean"

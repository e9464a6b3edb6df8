#!/usr/bin/env bash
# Runs the annealing search and the hill climbing five times each under each of
# three weightings, one run after the other on the bundled example map, and
# prints each run's totals, weighted score and wall time.
# Usage: scripts/compare-searches.sh [runs]   (needs build/orevane)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
program=build/orevane
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# One run: prints production, revenue, storage, the score under the given
# weights (storage, revenue, production) and the seconds it took.
run() {
    local ws=$1 wr=$2 wp=$3
    shift 3
    local out
    out=$(/usr/bin/time -f "%e" -o "$log" "$program" "$@" 2>/dev/null)
    echo "$out" | awk -v ws="$ws" -v wr="$wr" -v wp="$wp" -v t="$(cat "$log")" '
        /^# Miranium:/ {p = $3} /^# Revenue:/ {r = $3} /^# Storage:/ {s = $3}
        END {printf "%7d %9d %9d %14.0f %6.2f s\n", p, r, s, s * ws + r * wr + p * wp, t}'
}

echo "production   revenue   storage          score   time"
for weighting in "default:1000:10:1:" "revenue-led:0:1:1:--storageweight 0 --revenueweight 1" \
                 "storage only:1000:0:0:--productionweight 0 --revenueweight 0"; do
    IFS=: read -r name ws wr wp args <<<"$weighting"
    echo "--anneal, $name weights"
    # shellcheck disable=SC2086
    for _ in $(seq "$runs"); do run "$ws" "$wr" "$wp" --anneal $args; done
    echo "hill climbing, $name weights"
    # shellcheck disable=SC2086
    for _ in $(seq "$runs"); do run "$ws" "$wr" "$wp" $args; done
done

#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer), replays the kept regression inputs, then fuzzes
# each target for a bounded time from its seed corpus. Fails on any finding;
# the input that caused it is left in build-fuzz/artifacts/.
# Usage: scripts/fuzz.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
# Every fuzz/<name>_fuzz.cpp is a target.
targets=()
for src in fuzz/*_fuzz.cpp; do
  name=${src#fuzz/}
  targets+=("${name%_fuzz.cpp}")
done

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOREVANE_FUZZ=ON -DOREVANE_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/%/_fuzz}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p build-fuzz/artifacts

for t in "${targets[@]}"; do
  fuzzer=build-fuzz/${t}_fuzz
  log=$work/$t.log
  kept=(fuzz/regressions/"$t"/*)
  if [ -e "${kept[0]}" ]; then
    "$fuzzer" -rss_limit_mb=2048 "${kept[@]}" >"$log" 2>&1 || { cat "$log"; echo "regression input of $t fails"; exit 1; }
  fi
  # New inputs go to the scratch folder; the seed corpus stays as it is.
  mkdir -p "$work/$t"
  if ! "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=60 -dict=fuzz/orevane.dict \
      -artifact_prefix=build-fuzz/artifacts/"$t"- -print_final_stats=1 "$work/$t" fuzz/corpus/"$t" >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "finding in the $t target (input in build-fuzz/artifacts/)"
    exit 1
  fi
  echo "$t: $(grep -m1 -o 'DONE.*' "$log" | sed 's/ lim:.*//;s/^DONE *//')," \
    "$(grep -o 'number_of_executed_units: [0-9]*' "$log" | sed 's/.*: //') runs"
done

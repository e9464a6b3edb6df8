#!/usr/bin/env bash
# Installs what is missing, builds orevane and its tests and runs every test:
# the normal build, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, the
# fast-versus-straightforward tests built without SSE2 (the portable forms of
# the kernels), the benchmark once (its fast and straightforward searches
# must end with the same population), a bounded fuzzing run of every fuzz
# target, and valgrind's memcheck of the program when valgrind is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh libgtest-dev libbenchmark-dev graphviz clang libclang-rt-14-dev valgrind

jobs=$(nproc)

echo "== build and test =="
# Every option each build relies on is set, so a build folder that
# scripts/run.sh configured (without tests) gets its tests back; a stage that
# finds no test fails.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DOREVANE_TESTS=ON -DOREVANE_BENCH=ON \
  -DOREVANE_SANITIZE=OFF -DOREVANE_FUZZ=OFF >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure --no-tests=error -j"$jobs")

echo "== sanitizer build and test =="
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOREVANE_TESTS=ON -DOREVANE_BENCH=OFF \
  -DOREVANE_SANITIZE=ON -DOREVANE_FUZZ=OFF >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ctest --output-on-failure --no-tests=error -j"$jobs")

echo "== thread sanitizer (the threaded tests) =="
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DOREVANE_TESTS=ON \
  -DOREVANE_BENCH=OFF -DOREVANE_SANITIZE=OFF -DOREVANE_FUZZ=OFF -DOREVANE_TSAN=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target orevane_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/orevane_tests \
  --gtest_filter='Workers*:SeededRun*:Searches*:HillClimbIteration*:GeneticGeneration*:Pinned*'

echo "== portable kernels (built without SSE2) =="
cmake -S . -B build-portable -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-U__SSE2__ >/dev/null
cmake --build build-portable -j"$jobs" --target orevane_tests
build-portable/orevane_tests \
  --gtest_filter='FastScore*:ChildScore*:FastScorer*:Kernels*:HillClimbIteration*:SeededRun*:Yield*'

echo "== benchmark, once =="
bench=$(build/orevane_bench --benchmark_repetitions=1 --benchmark_min_time=0.01 2>&1)
echo "$bench" | grep 'same resulting population'
if ! echo "$bench" | grep -q 'same resulting population.*hill climbing yes, genetic yes'; then
  echo "$bench"
  echo "the fast and the straightforward searches part"
  exit 1
fi
if ! echo "$bench" | grep -q 'same resulting population after one iteration on the generated maps: yes'; then
  echo "$bench"
  echo "the fast and the straightforward searches part on the generated maps"
  exit 1
fi

echo "== fuzz =="
scripts/fuzz.sh 30

if command -v valgrind >/dev/null; then
  echo "== memcheck =="
  scripts/memcheck.sh build
fi

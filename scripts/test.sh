#!/usr/bin/env bash
# Runs every test: the unit tests; the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, in a clang build that also holds each libFuzzer target, run briefly
# on its seed corpus; and the concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh
jobs=$(nproc)
# Fuzz targets run side by side under ctest; on a small machine each gets less time.
fuzz_seconds=${TOKEN_FUZZ_SECONDS:-$(( jobs >= 4 ? 20 : 10 ))}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOKEN_BENCH=ON
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")

CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTOKEN_SANITIZE=ON -DTOKEN_FUZZ=ON -DTOKEN_DESK=OFF -DTOKEN_FUZZ_SECONDS="$fuzz_seconds"
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs")

CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOKEN_TSAN=ON -DTOKEN_DESK=OFF
cmake --build build-tsan -j "$jobs"
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan.supp" ctest --output-on-failure -j "$jobs")

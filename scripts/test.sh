#!/usr/bin/env bash
# Runs every test: the unit tests; the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, in a clang build that also holds each libFuzzer target, run briefly
# on its seed corpus; and the concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh
jobs=$(nproc)
# Fuzz targets run side by side under ctest; on a small machine each gets less time. This is the
# time of most targets: tests/CMakeLists.txt gives more to those still reaching new code after
# minutes and less to those that reach nothing new after their first seconds.
fuzz_seconds=${TOKEN_FUZZ_SECONDS:-$(( jobs >= 4 ? 20 : 10 ))}

# Every stage builds with clang (named outright, so that a build/ that scripts/setup.sh made with
# the default compiler is configured again), which compiles this code base markedly faster than gcc; line
# tables are all the debug information a failure's stack trace needs.
lines_only="-gline-tables-only"
# The C++ library checks every index into its containers in each stage (TOKEN_ASSERTIONS), so a
# read one byte past a card's answer fails the plain tests too.
cmake -S . -B build -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOKEN_BENCH=ON \
  -DTOKEN_ASSERTIONS=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $lines_only -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $lines_only -DNDEBUG"
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")

# Unoptimised but for the software cryptography (see CMakeLists.txt); each test program runs as
# a few shards, not one process per test case.
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-O0 $lines_only" -DCMAKE_CXX_FLAGS_DEBUG="-O0 $lines_only" \
  -DTOKEN_SANITIZE=ON -DTOKEN_FUZZ=ON -DTOKEN_DESK=OFF -DTOKEN_FUZZ_SECONDS="$fuzz_seconds" -DTOKEN_ASSERTIONS=ON \
  -DTOKEN_TEST_SHARDS=$(( jobs * 2 ))
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs")

CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $lines_only -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $lines_only -DNDEBUG" \
  -DTOKEN_TSAN=ON -DTOKEN_DESK=OFF -DTOKEN_ASSERTIONS=ON
cmake --build build-tsan -j "$jobs"
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan.supp" ctest --output-on-failure -j "$jobs")

#!/usr/bin/env bash
# Runs every test: the unit tests; the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, in a clang build that also holds each libFuzzer target, run briefly
# on its seed corpus; and the concurrency tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# Cheap checks first: no folder includes one above it, and every C/C++ file is as clang-format
# would leave it.
bash scripts/check_includes.sh
bash scripts/install-deps.sh
bash scripts/check_format.sh
jobs=$(nproc)
# With a compiler cache (scripts/install-deps.sh installs ccache) a run compiles only what changed
# since an earlier one; a first run on a fresh machine gains nothing from it. Paths under the clone
# are hashed relative to its root, so a clone in another folder (under /tmp too) finds what an
# earlier clone compiled, except the objects whose flags name a path of the clone (the test
# programs name their data folder and the library they load). A build folder configured before
# keeps the launcher it has.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  # The test programs' precompiled GoogleTest header is cached too.
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi
# Fuzz targets run side by side under ctest; on a small machine each gets less time. This is the
# time of most targets: tests/CMakeLists.txt gives more to those still reaching new code after
# minutes and less to those that reach nothing new after their first seconds.
fuzz_seconds=${TOKEN_FUZZ_SECONDS:-$(( jobs >= 4 ? 20 : 10 ))}

# Every stage builds with clang, which compiles this code base markedly faster than gcc; line
# tables are all the debug information a failure's stack trace needs; the C++ library checks every
# index into its containers (TOKEN_ASSERTIONS). build/ has the configuration that scripts/build.sh
# and scripts/setup.sh give it too, so what they built is not built again.
lines_only="-gline-tables-only"
# The tests' temporary files, and the logs of the programs they run, stay in the build folder
# (DIR/tmp, emptied at each run): a failed whole-program test names its kept run folder there.
test_tmp() { rm -rf "$root/$1/tmp" && mkdir -p "$root/$1/tmp" && echo "$root/$1/tmp"; }
# The README's library-only path first, as a newcomer follows it: scripts/build.sh, then the
# install into a prefix and a program built against it with pkg-config (in a fresh clone,
# tokendesk is not built yet at this point).
bash scripts/build.sh
# Before any test: no object of a folder references a symbol that only a folder above defines.
bash scripts/check_layers.sh build
(cd build && TMPDIR=$(test_tmp build) ctest --output-on-failure -R '^install\.build_and_run_against_the_installed_copy$')
bash scripts/configure.sh -DTOKEN_TEST_TOOLS=ON
cmake --build build -j "$jobs"
(cd build && TMPDIR=$(test_tmp build) ctest --output-on-failure -j "$jobs")

# Unoptimised but for the software cryptography (see CMakeLists.txt); each test program runs as
# a few shards, not one process per test case. tokendesk and its tests are built too: they pull
# keys while the window's boxes and dialogs are open, and a node used after its key's removal
# freed it shows only here.
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-O0 $lines_only" -DCMAKE_CXX_FLAGS_DEBUG="-O0 $lines_only" \
  -DTOKEN_SANITIZE=ON -DTOKEN_FUZZ=ON -DTOKEN_DESK=ON -DTOKEN_FUZZ_SECONDS="$fuzz_seconds" -DTOKEN_ASSERTIONS=ON \
  -DTOKEN_TEST_SHARDS=$(( jobs * 2 ))
cmake --build build-asan -j "$jobs"
(cd build-asan && TMPDIR=$(test_tmp build-asan) ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs")

CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $lines_only -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $lines_only -DNDEBUG" \
  -DTOKEN_TSAN=ON -DTOKEN_DESK=OFF -DTOKEN_ASSERTIONS=ON
cmake --build build-tsan -j "$jobs"
(cd build-tsan && TMPDIR=$(test_tmp build-tsan) TSAN_OPTIONS="halt_on_error=1 suppressions='$root/tests/tsan.supp'" ctest --output-on-failure -j "$jobs")

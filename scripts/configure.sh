#!/usr/bin/env bash
# Configures build/, the one build folder that scripts/build.sh, scripts/setup.sh and
# scripts/test.sh share: all three pass these settings, so none of them makes the others build
# again. clang compiles this code base markedly faster than gcc; line tables are all the debug
# information a failure's stack trace needs; the C++ library checks every index into its
# containers (TOKEN_ASSERTIONS), so a read one byte past a card's answer fails the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
# Further -D settings are passed on (scripts/build.sh: TOKEN_TEST_TOOLS=OFF).
lines_only="-gline-tables-only"
cmake -S . -B build -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOKEN_BENCH=ON -DTOKEN_ASSERTIONS=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $lines_only -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $lines_only -DNDEBUG" "$@"

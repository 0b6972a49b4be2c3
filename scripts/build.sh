#!/usr/bin/env bash
# Builds only what a program of one's own needs: the library (build/libtoken-lib.so), the
# emulated keys (build/tests/emu/token-emu and libtoken-emu.so) and build/tests/install/sign_example,
# after installing what that needs and nothing more (tokendesk, the benchmarks and the tests that
# need other packages are left out of the configuration until those are installed).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --build
bash scripts/configure.sh -DTOKEN_TEST_TOOLS=OFF
cmake --build build --target token-lib token-emu token_emu_preload sign_example

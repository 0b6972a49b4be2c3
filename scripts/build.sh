#!/usr/bin/env bash
# Builds only what a program of one's own needs: the library (build/libtoken-lib.so), the
# emulated keys (build/tests/emu/token-emu and libtoken-emu.so) and build/tests/install/sign_example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/configure.sh
cmake --build build --target token-lib token-emu token_emu_preload sign_example

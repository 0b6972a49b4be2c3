#!/bin/bash
# Builds the SM3/SM4 code-path cross-check for aarch64 and runs it under qemu, once on a
# processor model with the SM3/SM4 instructions and once on one without.
# Needs aarch64-linux-gnu-g++ and qemu-aarch64.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
aarch64-linux-gnu-g++ -std=c++17 -O2 -static -I"$root" "$root/tests/cross/sm_paths.cpp" \
  "$root"/algrithm/sm3*.cpp "$root"/algrithm/sm4*.cpp "$root/algrithm/cpu_features.cpp" \
  "$root/util/SecureMemory.cpp" -o "$out/sm_paths"
qemu-aarch64 -cpu max "$out/sm_paths"
qemu-aarch64 -cpu cortex-a72 "$out/sm_paths"

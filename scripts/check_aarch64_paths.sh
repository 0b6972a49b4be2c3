#!/bin/bash
# Builds the code-path cross-checks (SM3/SM4, then SHA-1/SHA-256/SHA-512/MD5, then AES, then the
# Montgomery arithmetic of RSA) for aarch64 and runs them under qemu, once on a processor model with
# the instructions and once on one without (every model qemu offers has the AES instructions; each
# check runs every path the model offers, the portable and NEON ones on both; the Montgomery
# arithmetic has only its portable path there). The test command runs it (ctest
# algrithm.aarch64_paths).
# Needs aarch64-linux-gnu-g++ and qemu-aarch64.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
# Each source is compiled on its own, through the compiler cache when there is one (the test
# command sets one up), and the objects are linked statically: a later run compiles only what
# changed.
cache=$(command -v ccache || true)
cross_build() {  # cross_build PROGRAM SOURCE...
  local program=$1 i=0 objects=()
  shift
  for src in "$@"; do
    i=$((i + 1))
    $cache aarch64-linux-gnu-g++ -std=c++17 -O2 -I"$root" -c "$src" -o "$out/$program.$i.o"
    objects+=("$out/$program.$i.o")
  done
  aarch64-linux-gnu-g++ -static "${objects[@]}" -o "$out/$program"
}
cross_build sm_paths "$root/tests/cross/sm_paths.cpp" "$root"/algrithm/sm3*.cpp "$root"/algrithm/sm4*.cpp \
  "$root/algrithm/cpu_features.cpp" "$root/util/SecureMemory.cpp"
qemu-aarch64 -cpu max "$out/sm_paths"
qemu-aarch64 -cpu cortex-a72 "$out/sm_paths"
# The same for SHA-1, SHA-256, SHA-512 and MD5: "max" offers every extension, cortex-a72 the
# ARMv8.0 SHA-1/SHA-256 ones but not the SHA512 instructions.
cross_build sha_paths "$root/tests/cross/sha_paths.cpp" "$root"/algrithm/sha1*.cpp "$root"/algrithm/sha2*.cpp \
  "$root"/algrithm/sha512*.cpp "$root/algrithm/sha_arm.cpp" "$root"/algrithm/md5*.cpp "$root/algrithm/hash_dispatch.cpp" \
  "$root/algrithm/cpu_features.cpp" "$root/util/SecureMemory.cpp"
qemu-aarch64 -cpu max "$out/sha_paths"
qemu-aarch64 -cpu cortex-a72 "$out/sha_paths"
# AES: every path (portable, NEON byte permutes, the cryptography extensions) against the published
# answers and its own one-block steps. The PKCS#11 block ciphers over it are compiled for aarch64
# only, against the build machine's LibTomCrypt headers (DES and RC2 come from LibTomCrypt).
cross_build aes_paths "$root/tests/cross/aes_paths.cpp" "$root"/algrithm/aes*.cpp "$root/algrithm/cpu_features.cpp" \
  "$root/util/SecureMemory.cpp"
qemu-aarch64 -cpu max "$out/aes_paths"
qemu-aarch64 -cpu cortex-a72 "$out/aes_paths"
aarch64-linux-gnu-g++ -std=c++17 -O2 -fsyntax-only -I"$root" -idirafter /usr/include -DLTM_DESC \
  "$root/libPkcs11/mechanism/BlockCipher.cpp"
# The Montgomery arithmetic's portable kernels (the only path on aarch64) against known powers.
cross_build mont_paths "$root/tests/cross/mont_paths.cpp" "$root"/algrithm/Mont*.cpp "$root/algrithm/cpu_features.cpp" \
  "$root/util/SecureMemory.cpp"
qemu-aarch64 -cpu cortex-a72 "$out/mont_paths"

#!/usr/bin/env bash
# Installs the Debian packages that are missing.
#   install-deps.sh --build   what building the library, the emulated keys and the example needs
#                             (scripts/build.sh)
#   install-deps.sh           that, and what the test command, tokendesk and the benchmarks need
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config clang
      libtomcrypt-dev libtommath-dev libssl-dev openssl
      # the emulated keys and their tests' folder, configured with them
      libgtest-dev libgmock-dev)
if [[ ${1-} != --build ]]; then
  pkgs+=(
      # tokendesk and the benchmarks
      qtbase5-dev fonts-wqy-microhei libbenchmark-dev
      # the test command: the format check, the sanitizer runtimes, memcheck, a display for
      # tokendesk's tests, the host programs that link the Google logging library, libmd and libbsd,
      # and the compiler cache that spares a later run the compiles of an earlier one
      clang-format libclang-rt-14-dev valgrind xvfb libgoogle-glog-dev libmd-dev libbsd-dev ccache
      # the fuzz seeds' check (tests/fuzz/make_seeds.py --check)
      python3
      # scripts/check_aarch64_paths.sh: the ARM code paths built for aarch64 and run under qemu
      g++-aarch64-linux-gnu qemu-user)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config
      libgoogle-glog-dev libtomcrypt-dev libtommath-dev
      libgtest-dev libgmock-dev libbenchmark-dev libssl-dev openssl
      clang clang-format libclang-rt-14-dev valgrind
      qtbase5-dev xvfb fonts-wqy-microhei
      # scripts/check_aarch64_paths.sh: the ARM code paths built for aarch64 and run under qemu
      g++-aarch64-linux-gnu qemu-user)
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

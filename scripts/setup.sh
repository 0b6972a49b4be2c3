#!/usr/bin/env bash
# Fresh machine: install what is missing, build everything into build/, start tokendesk when built.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/configure.sh -DTOKEN_TEST_TOOLS=ON
# Everything, and the benchmarks, which are not part of `all` (the test command leaves them out).
cmake --build build --target all benchmarks
if [ -x build/tokendesk/tokendesk ] && [ -z "${TOKEN_NO_START:-}" ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "tokendesk is built; no display to show it on here: run build/tokendesk/tokendesk on the desktop"
    exit 0
  fi
  exec build/tokendesk/tokendesk
fi

#!/usr/bin/env bash
# Fails when clang-format (with the repository's .clang-format) would change a C or C++ file of the
# product, the tests or the benchmarks, and names each such file. `clang-format -i FILE` mends it.
# Usage: check_format.sh [root]   (default: the repository this script sits in)
set -euo pipefail
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
cd "$root"

folders=(util linux algrithm cryptapilib tokenh_lib libPkcs11 tokendesk include tests bench)
mapfile -t files < <(find "${folders[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' \
                       -o -name '*.cpp' -o -name '*.cc' \) | sort)

# One clang-format per batch of files, as many batches as cores; each reports the files it would
# change as warnings that name them.
bad=$(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 64 clang-format --dry-run 2>&1 |
        sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$bad" ]; then
  echo "$bad" | sed 's/^/not formatted: /' >&2
  echo "check_format: run clang-format -i on the files above." >&2
  exit 1
fi

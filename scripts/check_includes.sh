#!/usr/bin/env bash
# Fails when a product file includes a header of a folder above its own. The folders build on one
# another in this order, each using only those before it:
#
#   util <- linux <- algrithm <- cryptapilib <- tokenh_lib <- libPkcs11 <- cryptapilib/crypt
#        <- tokendesk
#
# A file belongs to the longest folder of the order its path starts with: cryptapilib/crypt/ is
# the Crypt interface, whose exports and operations are built from the SKF exports of tokenh_lib
# and take the PKCS#11 module lock of libPkcs11, so it ranks above both; the rest of cryptapilib/
# (ASN.1, X.509, PKCS#7/#8/#12, the handshake's messages, the certificate status) is what the
# object model and the SKF layer parse with, so it stays below tokenh_lib. It stays a folder of
# cryptapilib/, where a reader of the layout looks for the Crypt interface; libPkcs11 uses nothing
# of it. scripts/check_layers.sh holds the objects to the same order, symbol by symbol.
#
# include/ holds the callers' headers and may be included from anywhere. An include against the
# order is allowed only when it stands in the exception list below, with its reason.
# Usage: check_includes.sh [root]   (default: the repository this script sits in)
#        check_includes.sh --print-order   (the order, one folder a line, lowest first)
set -euo pipefail

order=(util linux algrithm cryptapilib tokenh_lib libPkcs11 cryptapilib/crypt tokendesk)
if [[ ${1:-} == --print-order ]]; then
  printf '%s\n' "${order[@]}"
  exit 0
fi
here=$(cd "$(dirname "$0")" && pwd)
root=${1:-"$(dirname "$here")"}
cd "$root"
# The top folders, each searched once.
tops=($(printf '%s\n' "${order[@]%%/*}" | awk '!seen[$0]++'))

# "including file -> included file", then the reason.
exceptions=(
  # A session key's cipher object belongs to the object model: CCipherBase holds the session key
  # (CObjectKeySymmBase) it was made from and works through it, so the block-mode engine sees the
  # key's class.
  "algrithm/CipherBase.h -> tokenh_lib/session/ObjectKeySymmBase.h"
)

# Every product file, then every include: awk resolves each as the compiler does (a quoted name
# beside the including file first, then from the repository root; a bracketed one from the root) and reports those that point
# to a folder later in the order and are not excepted.
failures=$(
  {
    find "${tops[@]}" -type f -printf 'F %p\n'
    grep -rnE --include='*.h' --include='*.hpp' --include='*.c' --include='*.cpp' --include='*.inc' \
      '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "${tops[@]}" | sed 's/^/I /'
  } | awk -v order="${order[*]}" -v excepted="$(printf '%s\n' "${exceptions[@]}")" -f "$here/folder_order.awk" -f <(printf '%s' '
    function normalize(path,   n, parts, out, k, i, res) {
      n = split(path, parts, "/"); k = 0
      for (i = 1; i <= n; i++) {
        if (parts[i] == "" || parts[i] == ".") continue
        if (parts[i] == "..") { if (k > 0) k--; continue }
        out[++k] = parts[i]
      }
      res = ""
      for (i = 1; i <= k; i++) res = res (i > 1 ? "/" : "") out[i]
      return res
    }
    $1 == "F" { exists[substr($0, 3)] = 1; next }
    {
      hit = substr($0, 3)
      c1 = index(hit, ":"); file = substr(hit, 1, c1 - 1)
      rest = substr(hit, c1 + 1); c2 = index(rest, ":"); line = substr(rest, 1, c2 - 1)
      text = substr(rest, c2 + 1)
      # "name": beside the including file first, then from the root; <name>: from the root.
      quoted = match(text, /include[[:space:]]*"[^"]*"/)
      if (!quoted && !match(text, /include[[:space:]]*<[^>]*>/)) next
      target = substr(text, RSTART, RLENGTH); sub(/^include[[:space:]]*[<"]/, "", target); sub(/[>"]$/, "", target)
      resolved = ""
      if (quoted) { dir = file; sub(/\/[^\/]*$/, "", dir); resolved = normalize(dir "/" target) }
      if (!(resolved in exists)) resolved = normalize(target)
      if (!(resolved in exists)) next
      from = folder(file)
      to = folder(resolved)
      if (!(to in rank) || rank[to] <= rank[from]) next
      if ((file " -> " resolved) in allowed) next
      printf "%s:%s: includes %s (a folder above %s)\n", file, line, resolved, from > "/dev/stderr"
      bad++
    }
    END { print bad + 0 }')
)

if ((failures)); then
  echo "check_includes: $failures include(s) against the folder order; move the code, or add the" >&2
  echo "include to the exception list in scripts/check_includes.sh with its reason." >&2
  exit 1
fi

# The PKCS#11 module reaches the SKF layer and the object model through its one doorway: its calls
# in libPkcs11/Pkcs11_SkfCalls.h and .cpp, the object model's types it builds on in
# libPkcs11/Pkcs11_SkfObjects.h. No other file of the module includes a tokenh_lib header, and no
# file of the module names a family.
doorway=$(
  grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]tokenh_lib/' libPkcs11 |
    grep -vE '^libPkcs11/Pkcs11_Skf(Calls\.(h|cpp)|Objects\.h):' || true
)
families=$(grep -rnE --include='*.h' --include='*.cpp' 'Mass[0-9]' libPkcs11 || true)
if [[ -n $doorway || -n $families ]]; then
  [[ -n $doorway ]] && printf '%s\n' "$doorway" >&2
  [[ -n $families ]] && printf '%s\n' "$families" >&2
  echo "check_includes: libPkcs11 reaches the SKF layer and the object model only through" >&2
  echo "Pkcs11_SkfCalls.h and Pkcs11_SkfObjects.h, and names no family." >&2
  exit 1
fi

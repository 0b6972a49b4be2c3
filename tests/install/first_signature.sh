#!/usr/bin/env bash
# Follows the README's section "First signature" as a newcomer does: compiles sign_example with
# the section's cc command, runs it with the section's token-emu command on a ready key of each
# family of its table (the .pfx file made with the openssl commands of ".PFX files as tokens"),
# and verifies what it wrote with the section's openssl commands; a message changed afterwards
# must fail them.
#
#   first_signature.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail
src=$1 build=$2 work=$3
readme=$src/README.md

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The README's commands: indented code lines, a line ending in a backslash joined to the next.
commands() {
  awk '/^    / { line = line substr($0, 5); if (line ~ /\\$/) { sub(/\\$/, "", line); next } print line; line = "" }' "$readme"
}

# The one command that begins with $1 (and holds $2, when given).
command_starting() {
  local found
  found=$(commands | awk -v prefix="$1" -v word="${2:-}" 'index($0, prefix) == 1 && index($0, word) > 0')
  [ -n "$found" ] && [ "$(printf '%s\n' "$found" | wc -l)" -eq 1 ] ||
    fail "the README has no single command beginning '$1' ${2:+with '$2'}:
$found"
  printf '%s\n' "$found"
}

# Rows of the section's table of families: family, cards (the first `...` of the cell, none when it has none),
# device and the signatures.
table_rows() {
  awk '/^## / { section = ($0 ~ /^## First signature/) }
       !/^\|/ { table = 0 }
       section && table && !/^\| ---/
       section && /^\| Family/ { table = 1 }' "$readme" |
    while IFS='|' read -r _ family cards device signatures _; do
      cards=$(printf '%s' "$cards" | sed -n 's/^[^`]*`\([^`]*\)`.*/\1/p')
      device=$(printf '%s' "$device" | sed -n 's/^[^`]*`\([^`]*\)`.*/\1/p')
      printf '%s|%s|%s|%s\n' "$(echo $family)" "$cards" "$device" "$(echo $signatures)"
    done
}

compile=$(command_starting "cc tests/install/sign_example.c")
run=$(command_starting "build/tests/emu/token-emu run" sign_example)
verify_sm2=$(command_starting "openssl dgst -sm3")
verify_rsa=$(command_starting "openssl dgst -sha256")
make_key=$(command_starting "openssl req -x509")
make_pfx=$(command_starting "openssl pkcs12 -export")

rm -rf "$work"
mkdir -p "$work"
cd "$work"
# The README's paths lead from the repository's top: here to these sources and this build.
link_tree() { ln -s "$src/include" include && ln -s "$src/tests" tests && ln -s "$build" build; }
link_tree
echo "+ $compile"
eval "$compile" || fail "the README's cc command"

rows=$(table_rows)
[ "$(printf '%s\n' "$rows" | grep -c 'SM2')" -ge 3 ] && printf '%s\n' "$rows" | grep -q 'Mass3' ||
  fail "the README's table does not list the families:
$rows"
while IFS='|' read -r family cards device signatures; do
  echo "== $family: cards '$cards', device '$device', $signatures"
  mkdir "$work/$family" && cd "$work/$family"
  link_tree && ln -s ../sign_example sign_example
  if [ "$family" = Mass3 ]; then
    eval "$make_key" >/dev/null 2>&1 || fail "$family: $make_key"
    eval "$make_pfx" || fail "$family: $make_pfx"
  fi
  eval "$run" || fail "$family: sign_example did not sign"
  checks=()
  case $signatures in *SM2*) checks+=("$verify_sm2") ;; esac
  case $signatures in *RSA*) checks+=("$verify_rsa") ;; esac
  [ "${#checks[@]}" -gt 0 ] || fail "$family: no signatures named"
  for check in "${checks[@]}"; do
    echo "+ $check"
    out=$(eval "$check" 2>&1) || fail "$family: $check: $out"
    [ "$out" = "Verified OK" ] || fail "$family: $check said: $out"
  done
  printf 'signed off a key\n' >message.txt
  for check in "${checks[@]}"; do
    if out=$(eval "$check" 2>&1); then fail "$family: a changed message verified: $check"; fi
  done
  cd "$work"
done <<<"$rows"
cd /
rm -rf "$work"
echo "every family signed as the README says"

#!/usr/bin/env bash
# check_leaves_nothing_in_tmp.sh TARGET SEEDS FOLDER [INPUT_SECONDS]: runs a fuzz target twice,
# with two seeds of the random mutations, in a mount namespace of its own whose /tmp starts empty,
# and fails when the runs leave anything in /tmp but the library's lock files, or when the second
# run adds a lock file. The library keeps a lock file for every device and application name it
# locks and never deletes one: a target whose names reach the locks from fixed tables makes the
# same few each run (application names a fuzzed key stores are let be, below).
# FOLDER is made afresh for the runs' working directory; INPUT_SECONDS (default 60) is the time one
# input may take before libFuzzer reports it as a hang. Exits 77 (skipped) where the system lets
# no mount namespace be made.
set -euo pipefail
if [[ ${1-} != --inside ]]; then
  if ! unshare --map-root-user --mount true 2>/dev/null; then
    echo "no mount namespace can be made here (unshare --map-root-user --mount): not checked"
    exit 77
  fi
  exec unshare --map-root-user --mount bash "$0" --inside "$@"
fi
shift
target=$(realpath "$1") seeds=$(realpath "$2") folder=$(realpath -m "$3")
input_seconds=${4:-60}
rm -rf "$folder"
mkdir -p "$folder/corpus"
# The runs get an empty /tmp of their own. What they need from under the real /tmp (a checkout or
# a build there: the target, its seeds, the working folder, $TMPDIR) stays where it is: each top
# folder of /tmp that holds one is mounted again at its place in the new /tmp, which is then put
# over the real one. Those folders are in the new /tmp from the start; only what the runs add
# counts.
fresh="$folder/fresh-tmp"
mkdir "$fresh"
mount -t tmpfs fuzz-tmp "$fresh"
for path in "$target" "$seeds" "$folder" "${TMPDIR:-}"; do
  [[ $path == /tmp/* ]] || continue
  top=${path#/tmp/}
  top=${top%%/*}
  [[ -d "$fresh/$top" ]] && continue
  mkdir "$fresh/$top"
  mount --bind "/tmp/$top" "$fresh/$top"
done
mount --move "$fresh" /tmp
ls -A /tmp > "$folder/before"
cd "$folder"
export LC_ALL=C
# Each run: the seeds, then a hundred mutations.
runs=$(( $(ls "$seeds" | wc -l) + 100 ))
run() {
  if ! "$target" -runs=$runs -seed="$1" -timeout="$input_seconds" corpus "$seeds" > "run$1.log" 2>&1; then
    cat "run$1.log"
    exit 1
  fi
}
run 1
ls -A /tmp > after1
run 2
ls -A /tmp > after2
status=0
if grep -vxF -f before after2 | grep -v '^vortan_flock_'; then
  echo "^ left in /tmp by the runs"
  status=1
fi
# A PCIe slot's number comes from the device name a caller gives, and each slot a frame can carry
# (a fixed table of 65536) has its locks: the second run may meet a slot the first did not. An
# application's locks are named after the application, and the stored-object targets read the
# names from the key they fuzz: the second run may open an application the first did not meet.
# Slot numbers and the application part of a device's lock names are left out of the comparison;
# a name made of anything else an input holds is not.
slots() {
  perl -pe 's/(pcie_slot|PCIE_SLOT)\d+/$1N/g; s/^(vortan_flock_.*?\$dev\$[^\$\n]*)\$.*?(\.queue)?$/$1\$APP$2/i' "$1" |
    sort -u
}
if comm -13 <(slots after1) <(slots after2) | grep .; then
  echo "^ lock files the second run added"
  status=1
fi
[[ $status == 0 ]] && echo "the runs left $(grep -cvxF -f before after2) lock files in /tmp, the second run none of its own"
exit $status

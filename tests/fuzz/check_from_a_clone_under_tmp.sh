#!/usr/bin/env bash
# check_from_a_clone_under_tmp.sh SOURCE_DIR TARGET: runs check_leaves_nothing_in_tmp.sh as it
# runs from a checkout under /tmp whose path has a blank in it: the repository's tests/fuzz (the
# check and the seeds) copied into "/tmp/token clone.XXXXXX/token", the built target into that
# copy's build folder, its working folder and $TMPDIR there too. The check mounts an empty /tmp of
# its own; what it runs must still find all of them. Exits as the check does (77: not checked).
set -euo pipefail
src=$(realpath "$1") target=$(realpath "$2")
name=$(basename "$target")
clone=$(mktemp -d "/tmp/token clone.XXXXXX")
trap 'rm -rf "$clone"' EXIT
copy="$clone/token"
mkdir -p "$copy/tests" "$copy/build/tests" "$copy/build/tmp"
cp -r "$src/tests/fuzz" "$copy/tests/"
cp "$target" "$copy/build/tests/"
status=0
TMPDIR="$copy/build/tmp" bash "$copy/tests/fuzz/check_leaves_nothing_in_tmp.sh" "$copy/build/tests/$name" \
  "$copy/tests/fuzz/corpus/$name" "$copy/build/tests/fuzz-work/tmp-check/$name" || status=$?
exit $status

#!/usr/bin/env bash
# The layering check of the objects' symbols (scripts/check_layers.sh), on the build's own objects:
# they pass as they are; for every folder of the order but the top, one object planted in that
# folder that calls a symbol at home in the folder above makes the check fail and name it, and the
# same call made from above to below passes; inside tokenh_lib, a call from a family-free folder
# into a device family's folder, or from one family's into another's, fails too. A planted call
# goes to a real symbol of the build where that folder has objects (tokendesk, when it was not
# built, gets a planted definition).
# Usage: CheckLayersTest.sh <repository> <build> <C compiler>
set -euo pipefail
repo=$1 build=$2 cc=$3
check=$repo/scripts/check_layers.sh
mapfile -t order < <(bash "$repo/scripts/check_includes.sh" --print-order)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

echo "--- the build's objects as they are"
bash "$check" "$build" || fail "the build's own objects do not pass"

# The objects of one folder (not those of a deeper folder of the order) in the build's lists.
objects_of() {
  local folder=$1 deeper
  deeper=$(printf '%s\n' "${order[@]}" | awk -v f="$folder" 'index($0, f "/") == 1' | paste -sd'|')
  if [[ $folder == tokendesk ]]; then
    cat "$build/tokendesk/layer_objects.txt" 2>/dev/null || true
  else
    grep -E "/token_core_obj\.dir/(\./)?$folder/" "$build/layer_objects.txt" |
      { if [[ -n $deeper ]]; then grep -vE "/token_core_obj\.dir/(\./)?($deeper)/"; else cat; fi; }
  fi
}

# A global function that an object of the folder defines.
real_function_of() {
  local object
  while IFS= read -r object; do
    nm -P --defined-only --extern-only "$object" | awk '$2 == "T" && !found { print $1; found = 1 } END { exit !found }' &&
      return 0
  done < <(objects_of "$1")
  return 1
}

# The object folder of a planted object of `folder` inside the fake build.
planted_dir() {
  if [[ $2 == tokendesk ]]; then echo "$1/tokendesk/CMakeFiles/planted.dir"; else echo "$1/CMakeFiles/token_core_obj.dir/$2"; fi
}

# A fake build: the real lists plus, in `folder`, one object that calls `symbol` (defined in
# `home`: a real function, or one planted beside it when the folder has none).
make_build() { # fake folder symbol home
  local fake=$1 folder=$2 symbol=$3 home=$4 dir
  mkdir -p "$fake/tokendesk"
  cp "$build/layer_objects.txt" "$fake/layer_objects.txt"
  if [[ -f $build/tokendesk/layer_objects.txt ]]; then cp "$build/tokendesk/layer_objects.txt" "$fake/tokendesk/"; fi
  dir=$(planted_dir "$fake" "$folder")
  mkdir -p "$dir"
  printf 'extern void planted_target(void) __asm__("%s");\nvoid planted_call(void) { planted_target(); }\n' "$symbol" >"$dir/planted_call.c"
  "$cc" -c "$dir/planted_call.c" -o "$dir/planted_call.c.o"
  if [[ $folder == tokendesk ]]; then echo "$dir/planted_call.c.o" >>"$fake/tokendesk/layer_objects.txt"; else echo "$dir/planted_call.c.o" >>"$fake/layer_objects.txt"; fi
  if [[ $symbol == planted_definition ]]; then
    dir=$(planted_dir "$fake" "$home")
    mkdir -p "$dir"
    echo 'void planted_definition(void) {}' >"$dir/planted_definition.c"
    "$cc" -c "$dir/planted_definition.c" -o "$dir/planted_definition.c.o"
    if [[ $home == tokendesk ]]; then echo "$dir/planted_definition.c.o" >>"$fake/tokendesk/layer_objects.txt"; else echo "$dir/planted_definition.c.o" >>"$fake/layer_objects.txt"; fi
  fi
}

for ((i = 0; i + 1 < ${#order[@]}; i++)); do
  lower=${order[i]} upper=${order[i + 1]}
  up=$(real_function_of "$upper") || up=planted_definition
  down=$(real_function_of "$lower") || down=planted_definition

  echo "--- planted in $lower: a call of $up ($upper)"
  fake=$work/up$i
  make_build "$fake" "$lower" "$up" "$upper"
  if bash "$check" "$fake" 2>"$fake/errors"; then
    fail "a call from $lower up to $upper passes"
  elif ! grep -q "^$lower/planted_call.c references .*defined in $upper/" "$fake/errors"; then
    cat "$fake/errors" >&2
    fail "the failure for a call from $lower up to $upper does not name it"
  elif (($(grep -c ' references ' "$fake/errors") != 1)); then
    cat "$fake/errors" >&2
    fail "a call from $lower up to $upper is not the only reference named"
  fi

  echo "--- planted in $upper: a call of $down ($lower)"
  fake=$work/down$i
  make_build "$fake" "$upper" "$down" "$lower"
  bash "$check" "$fake" || fail "a call from $upper down to $lower fails"
done
# Inside tokenh_lib: a family-free base that calls a function of a device family's folder fails,
# as does a family that calls another family's; a family that calls a base passes.
plant_inside() { # name folder symbol home expected(fail|pass)
  local name=$1 folder=$2 symbol=$3 home=$4 expected=$5 fake=$work/$1
  echo "--- planted in $folder: a call of $symbol ($home)"
  make_build "$fake" "$folder" "$symbol" "$home"
  if bash "$check" "$fake" 2>"$fake/errors"; then
    [[ $expected == pass ]] || fail "a call from $folder to $home passes"
  elif [[ $expected == pass ]]; then
    cat "$fake/errors" >&2
    fail "a call from $folder to $home fails"
  elif ! grep -q "^$folder/planted_call.c references .*defined in $home/.*(a device family's folder" "$fake/errors"; then
    cat "$fake/errors" >&2
    fail "the failure for a call from $folder to $home does not name it"
  elif (($(grep -c ' references ' "$fake/errors") != 1)); then
    cat "$fake/errors" >&2
    fail "a call from $folder to $home is not the only reference named"
  fi
}
mass1=$(real_function_of tokenh_lib/mass1) || fail "no function defined in tokenh_lib/mass1"
mass2=$(real_function_of tokenh_lib/mass2) || fail "no function defined in tokenh_lib/mass2"
device=$(real_function_of tokenh_lib/device) || fail "no function defined in tokenh_lib/device"
plant_inside base_to_family tokenh_lib/device "$mass1" tokenh_lib/mass1 fail
plant_inside skf_to_family tokenh_lib/skf "$mass2" tokenh_lib/mass2 fail
plant_inside family_to_family tokenh_lib/mass1 "$mass2" tokenh_lib/mass2 fail
plant_inside family_to_base tokenh_lib/mass1 "$device" tokenh_lib/device pass
exit $failed

#!/usr/bin/env bash
# Fails when an object file of the build references a symbol that only a folder above its own
# defines: the folder order of scripts/check_includes.sh, held to the compiled code. The include
# check sees what a file includes; this one sees what its object calls and reads, which a
# declaration written by hand, a call through a header of the same folder or an extern in a .cpp
# would hide from the include check.
#
# Each object belongs to the folder of its source file (the longest folder of the order its path
# starts with). A symbol's home is the folder of the object that defines it; a symbol that several
# objects define weakly (inline functions, templates) is at home in the lowest of them. A
# reference from a folder to a symbol at home in a folder above it fails, unless it stands in the
# exception list below, with its reason.
#
# Inside tokenh_lib the device families each have one folder (tokenh_lib/mass0/ to mass3/) above
# the family-free bases (every other folder of tokenh_lib, and its export files): a base reaches a
# family only through the family's table of operations (its device class, behaviours and
# factories, built by its wiring), never by a symbol that only a family folder defines, and no
# family references a symbol that only another family defines. A symbol that a base defines too
# (weakly, as an inline function or template of a shared header) is no family's.
#
# Usage: check_layers.sh [build]   (default: build/ of the repository this script sits in)
# It reads the objects that the build's lists name (layer_objects.txt, which CMake writes for the
# core and, when it is configured, for tokendesk; an object a removed source left behind is in no
# list). An object's source path is the folder of its list below the build folder, then the
# object's path inside its target's folder (.../CMakeFiles/<target>.dir/<path>.o).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build"}
mapfile -t order < <(bash "$here/check_includes.sh" --print-order)

# "referring source file -> defining source file", then the reason. Both bindings upward that the
# design has stay inside tokenh_lib and need no entry here: the device object's application
# factory builds its family's application objects (device/ and app/ are one folder of the
# order), and the container and key operations call back into the SKF layer through the call
# table of tokenh_lib/object/UpperLayerCalls.h, which the SKF layer fills at run time (no symbol
# reference at all).
exceptions=(
  # The family selection: its table has one row per family, each naming the function of the
  # family's folder that builds and wires its device object (the one place that lists the families).
  "tokenh_lib/device/FactoryUKey.cpp -> tokenh_lib/mass0/WireMass0.cpp"
  "tokenh_lib/device/FactoryUKey.cpp -> tokenh_lib/mass1/UKeyMass1.cpp"
  "tokenh_lib/device/FactoryUKey.cpp -> tokenh_lib/mass2/UKeyMass2.cpp"
  "tokenh_lib/device/FactoryUKey.cpp -> tokenh_lib/mass3/UKeyMass3.cpp"
)

if [[ ! -s $build/layer_objects.txt ]]; then
  echo "check_layers: no list of the core's objects in $build; configure the build first." >&2
  exit 2
fi
# Lists whose objects are all built: the core's must be; tokendesk's is left out while the tool is
# configured but not built yet (scripts/build.sh builds the library only).
lists=()
while IFS= read -r list; do
  missing=$(awk 'NF' "$build/$list" | while IFS= read -r object; do [[ -f $object ]] || echo "$object"; done)
  if [[ -z $missing ]]; then
    lists+=("$list")
  elif [[ $list == layer_objects.txt ]]; then
    echo "check_layers: $(head -1 <<<"$missing") is missing; build the library first." >&2
    exit 2
  else
    echo "check_layers: $(dirname "$list") is not built; its objects are not checked." >&2
  fi
done < <(find "$build" -maxdepth 2 -name layer_objects.txt -printf '%P\n' | sort)

# Every listed object as "<object>\t<source path>".
objects=$(
  for list in "${lists[@]}"; do
    prefix=$(dirname "$list")/
    [[ $prefix == ./ ]] && prefix=
    awk -v prefix="$prefix" 'NF {
      source = $0; gsub(/\/\.\//, "/", source); sub(/^.*\/CMakeFiles\/[^\/]+\.dir\//, "", source); sub(/\.o$/, "", source)
      print $0 "\t" prefix source
    }' "$build/$list"
  done
)

# One line per symbol of every listed object: "<source path> <type> <symbol>". nm names each
# object before its symbols ("<object>:" on a line of its own).
list_symbols() {
  cut -f1 <<<"$objects" | tr '\n' '\0' | xargs -0 nm -P -A 2>/dev/null | awk -v objects="$objects" '
    BEGIN {
      n = split(objects, lines, "\n")
      for (i = 1; i <= n; i++) { split(lines[i], f, "\t"); src[f[1]] = f[2] }
    }
    {
      c = index($0, ": "); object = substr($0, 1, c - 1); split(substr($0, c + 2), f, " ")
      if (object in src) print src[object], f[2], f[1]
    }'
}

failures=$(
  list_symbols | awk -v order="${order[*]}" -v excepted="$(printf '%s\n' ${exceptions[@]+"${exceptions[@]}"})" \
    -f "$here/folder_order.awk" -f <(printf '%s' '
    # The device family of a path inside tokenh_lib ("mass0" for tokenh_lib/mass0/...), else "".
    function family(path) {
      return match(path, /^tokenh_lib\/mass[0-9]+\//) ? substr(path, 12, RLENGTH - 12) : ""
    }
    {
      file = $1; type = $2; sym = $3; at = folder(file)
      if (at == "") next
      if (type ~ /^[TDBRGSC]$/) { strong[sym] = file; next }
      if (type ~ /^[VWvw]$/) {
        if (!(sym in weak) || rank[folder(weak[sym])] > rank[at]) weak[sym] = file
        # The family of every weak definition, or "" once a base defines it too.
        f = (at == "tokenh_lib") ? family(file) : ""
        if (!(sym in weakFamily)) weakFamily[sym] = f
        else if (weakFamily[sym] != f) weakFamily[sym] = ""
        next
      }
      if (type == "U") { refs[++r] = file; refsym[r] = sym }
    }
    END {
      for (i = 1; i <= r; i++) {
        sym = refsym[i]
        home = (sym in strong) ? strong[sym] : ((sym in weak) ? weak[sym] : "")
        if (home == "") continue
        if ((refs[i] " -> " home) in allowed) continue
        from = folder(refs[i]); to = folder(home)
        if (rank[to] > rank[from]) { print refs[i] " -> " home " " sym; continue }
        if (from != "tokenh_lib" || to != "tokenh_lib") continue
        homeFamily = (sym in strong) ? family(home) : weakFamily[sym]
        if (homeFamily != "" && family(refs[i]) != homeFamily) print refs[i] " -> " home " " sym
      }
    }')
)

if [[ -n $failures ]]; then
  demangle=cat
  command -v c++filt >/dev/null && demangle=c++filt
  while read -r from _ to sym; do
    case $to in
      tokenh_lib/mass[0-9]*/*) where="a device family's folder, $(cut -d/ -f2 <<<"$to")/" ;;
      *) where="a folder above" ;;
    esac
    echo "$from references $(echo "$sym" | $demangle), defined in $to ($where)" >&2
  done <<<"$failures"
  echo "check_layers: $(wc -l <<<"$failures") reference(s) against the folder order; move the code, or add" >&2
  echo "the reference to the exception list in scripts/check_layers.sh with its reason." >&2
  exit 1
fi

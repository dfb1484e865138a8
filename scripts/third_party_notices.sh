#!/usr/bin/env bash
# third_party_notices.sh PROGRAM OUT [LIBRARY...]: writes OUT listing every shared library PROGRAM
# loads (and each LIBRARY, a name such as libavdevice.so.59 that it loads only when needed, with
# what that one loads), the Debian package it comes from and that package's copyright file (its
# licence texts). Libraries outside any package (a bundled ONNX Runtime) are listed with their own
# licence file when one lies beside them. Written to OUT.tmp and renamed, so a failed run keeps no
# half file. A handful of processes in all: one or two per library took a minute of a build.
set -euo pipefail
program="$1"
out="$2"
shift 2
tmp="$out.tmp"
trap 'rm -f "$tmp"' EXIT

later=()
if [ $# -gt 0 ]; then
  cache=$(ldconfig -p)
  for name in "$@"; do
    path=$(awk -v n="$name" '$1 == n { print $NF; exit }' <<<"$cache")
    [ -n "$path" ] || { echo "third_party_notices: no $name on this system" >&2; exit 1; }
    later+=("$path")
  done
fi
mapfile -t libs < <({ ldd "$program" "${later[@]}" | awk '/=> \// {print $3}'; printf '%s\n' "${later[@]}"; } |
  awk -F/ '!seen[$NF]++' | sort)
mapfile -t reals < <(readlink -f -- "${libs[@]}")
# One dpkg query for all of them (per-file queries take minutes): each library under its own path,
# its resolved path and the /usr form of both, as a merged /usr lists them.
declare -A owner=()
candidates=()
for i in "${!libs[@]}"; do
  for p in "${libs[$i]}" "${reals[$i]}"; do candidates+=("$p" "/usr${p#/usr}"); done
done
while IFS= read -r line; do
  path="${line#*: }"
  pkg="${line%%: *}"
  owner["$path"]="${pkg%%:*}"
done < <(dpkg -S "${candidates[@]}" 2>/dev/null || true)
{
  echo "Veldmix uses the following libraries. Each is listed with the package it comes from and"
  echo "that package's copyright and licence notice."
  echo
  declare -A seen=()
  for i in "${!libs[@]}"; do
    lib=${libs[$i]} real=${reals[$i]} pkg=""
    for p in "$lib" "$real" "/usr${lib#/usr}" "/usr${real#/usr}"; do
      if [ -n "${owner[$p]:-}" ]; then pkg=${owner[$p]}; break; fi
    done
    echo "================================================================================"
    echo "${lib##*/}"
    if [ -n "$pkg" ]; then
      echo "Package: $pkg"
      doc="/usr/share/doc/$pkg/copyright"
      if [ -n "${seen[$pkg]:-}" ]; then
        echo "Licence: as for ${seen[$pkg]} above"
      elif [ -r "$doc" ]; then
        seen[$pkg]="${lib##*/}"
        echo
        printf '%s\n' "$(<"$doc")"
      else
        echo "Licence: see the package $pkg"
      fi
    else
      licence=""
      for f in "${real%/*}"/../LICENSE* "${real%/*}"/LICENSE*; do
        if [ -e "$f" ]; then licence=$f; break; fi
      done
      echo "Package: none (bundled)"
      if [ -n "$licence" ]; then echo; printf '%s\n' "$(<"$licence")"; fi
    fi
    echo
  done
} >"$tmp"
mv "$tmp" "$out"
trap - EXIT

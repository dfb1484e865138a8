#!/usr/bin/env bash
# A warning in the project's own code fails the build: with each target's own compile command (from
# compile_commands.json), a source holding one planted warning does not compile and names it, where
# the same source without it does. Usage: warnings_planted.sh BUILD
# Exits 77 (skipped) for a build configured without VELDMIX_WARNINGS_AS_ERRORS (a plain configure).
set -u
build="${1:-${VELDMIX_BUILD:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}}"
commands="$build/compile_commands.json"
[ -f "$commands" ] || { echo "FAIL: no $commands (configure and build first)"; exit 1; }
if ! grep -qx 'VELDMIX_WARNINGS_AS_ERRORS:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "SKIP: $build is configured without VELDMIX_WARNINGS_AS_ERRORS"; exit 77
fi

work=$(mktemp -d /tmp/veldmix-warnings-planted-XXXXXX)
trap 'rm -rf "$work"' EXIT
# An if around an if-else without braces: -Wdangling-else, in C and C++ alike.
clean='int Planted(int a, int b) { if (a) { if (b) return 1; else return 2; } return 0; }'
planted='int Planted(int a, int b) { if (a) if (b) return 1; else return 2; return 0; }'

fail=0
checked=0
for target in veldmix_platform veldmix_core veldmix_test_objects veldmix-tool veldmix_bench veldmix veldmix_tests; do
  for language in cpp c; do
    command=$(jq -r --arg t "/$target.dir/" --arg l "$language" '
      [.[] | select(.command | contains($t)) | select(.file | test("cmake_pch") | not) |
       select(.file | test(if $l == "c" then "\\.c$" else "\\.(cpp|cxx)$" end))][0] | .command // empty' "$commands")
    [ -n "$command" ] || continue
    command=$(sed -E -e 's/ -o [^ ]+/ -o \/dev\/null/' -e 's/ -c [^ ]+$//' <<<"$command")
    checked=$((checked + 1))
    echo "$clean" >"$work/clean.$language"
    echo "$planted" >"$work/planted.$language"
    if ! out=$(cd "$build" && eval "$command -fsyntax-only -c $work/clean.$language" 2>&1); then
      echo "FAIL: $target ($language): the source without the warning does not compile:"; echo "$out" | head -5; fail=1
    elif out=$(cd "$build" && eval "$command -fsyntax-only -c $work/planted.$language" 2>&1); then
      echo "FAIL: $target ($language): a source with a warning compiles"; fail=1
    elif ! grep -q 'dangling-else' <<<"$out"; then
      echo "FAIL: $target ($language): the compile fails without naming the warning:"; echo "$out" | head -5; fail=1
    fi
  done
done
[ $checked -ge 6 ] || { echo "FAIL: only $checked compile commands found in $commands"; exit 1; }
[ $fail -eq 0 ] && echo "PASS: a planted warning stops the compile ($checked commands)"
exit $fail

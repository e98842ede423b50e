#!/usr/bin/env bash
# Test of scripts/check-deps.sh: it passes with the set-up's list as it is, and fails when any one package
# is left out of the list, unless the rest of the list brings that package in anyway. A listed package that
# nothing uses fails this test: the check could not notice its loss, so it has no business in the list.
# Usage: check_deps_test.sh [--ci] BUILD_DIR...
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
check=$source_dir/scripts/check-deps.sh
ci=()
[[ "${1:-}" == --ci ]] && { ci=(--ci); shift; }
if ! command -v dpkg-query >/dev/null; then
  [[ "${CI:-}" == true ]] && { echo "FAIL: no dpkg-query: CI runs on Debian"; exit 1; }
  echo "SKIP: not a Debian system"
  exit 77
fi

"$check" "${ci[@]}" "$@" || { echo "FAIL: the check fails with the full list"; exit 1; }
failures=0
while read -r package; do
  output=$("$check" "${ci[@]}" --drop "$package" "$@" 2>&1)
  status=$?
  if [[ $status -eq 1 ]]; then
    echo "without $package: caught ($(grep -c '^NOT LISTED\|^MISSING' <<< "$output") files)"
  elif [[ $status -eq 0 ]] && grep -q "$package still comes in" <<< "$output"; then
    echo "without $package: still installed as a dependency of the rest"
  else
    echo "FAIL: without $package the check says (status $status):"
    echo "$output"
    failures=$((failures + 1))
  fi
done < <("$source_dir/scripts/install-deps.sh" "${ci[@]}" --print)
[[ $failures -eq 0 ]] || { echo "FAIL: $failures packages"; exit 1; }
echo "PASS"

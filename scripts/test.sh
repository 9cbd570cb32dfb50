#!/usr/bin/env bash
# Installs what Ravlo needs, builds it with warnings as errors, and runs every
# test suite inside a private desktop (scripts/testenv.sh). Extra arguments go
# to ctest (for example: -L unit, -R config).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${RAVLO_BUILD_DIR:-$root/build}"
# Cheap checks of the sources first.
"$root/scripts/check-path-text.sh"
"$root/scripts/install-deps.sh" test
# Every include points down the floors (python3 comes with the packages).
"$root/scripts/include-graph.py"
"$root/scripts/build.sh" -DRAVLO_WERROR=ON -DRAVLO_BUILD_TESTS=ON -DRAVLO_BUILD_BENCH=ON
# What each target included, read from the build: it must link it too.
"$root/scripts/check-target-links.py" "$build_dir"
if [[ -x "$root/scripts/prepare-page-tests.sh" ]]; then
  "$root/scripts/prepare-page-tests.sh"
fi
jobs="$(nproc)"
status=0
"$root/scripts/testenv.sh" ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@" || status=$?
# The Windows lane runs after the Linux suites, whatever they gave.
"$root/scripts/test-windows.sh" || status=$?
exit "$status"

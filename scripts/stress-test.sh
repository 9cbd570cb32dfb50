#!/usr/bin/env bash
# Runs the whole test suite while every core is kept busy, to show that no
# test depends on the machine's speed. Builds once, then runs ctest inside the
# private desktop (scripts/testenv.sh) up to N times, stopping at the first
# failure. stress-ng runs at normal priority, as a busy CI host would.
# Usage: scripts/stress-test.sh [RUNS] [CTEST ARGS...]   (RUNS defaults to 3;
# RAVLO_TEST_JOBS sets ctest -j, default: the number of cores)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${RAVLO_BUILD_DIR:-$root/build}"
runs="${1:-3}"
shift || true
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [RUNS] [CTEST ARGS...]" >&2
  exit 2
fi
command -v stress-ng >/dev/null || { echo "stress-test: stress-ng is missing (scripts/packages.txt)" >&2; exit 1; }

"$root/scripts/build.sh" -DRAVLO_WERROR=ON -DRAVLO_BUILD_TESTS=ON -DRAVLO_BUILD_BENCH=ON
if [[ -x "$root/scripts/prepare-page-tests.sh" ]]; then
  "$root/scripts/prepare-page-tests.sh"
fi

cores="$(nproc)"
jobs="${RAVLO_TEST_JOBS:-$cores}"
stress-ng --cpu "$cores" --quiet &
stress_pid=$!
trap 'kill "$stress_pid" 2>/dev/null || true; wait "$stress_pid" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM

for ((run = 1; run <= runs; run++)); do
  started_s=$SECONDS
  echo "stress-test: run $run of $runs, $cores busy cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
  if ! "$root/scripts/testenv.sh" ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"; then
    echo "stress-test: run $run failed after $((SECONDS - started_s)) s" >&2
    exit 1
  fi
  echo "stress-test: run $run passed in $((SECONDS - started_s)) s, load $(cut -d' ' -f1-3 /proc/loadavg)"
done
echo "stress-test: $runs of $runs runs passed under load"

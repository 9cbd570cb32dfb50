#!/usr/bin/env bash
# Installs what building and running Ravlo needs (no test tools), builds it
# and starts it. Arguments go to the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" run
"$root/scripts/build.sh" -DRAVLO_BUILD_TESTS=OFF -DRAVLO_BUILD_BENCH=OFF
exec "${RAVLO_BUILD_DIR:-$root/build}/bin/ravlo" "$@"

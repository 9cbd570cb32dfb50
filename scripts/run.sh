#!/usr/bin/env bash
# Installs what building and running Ravlo needs (no test tools), builds it
# and starts it. Arguments go to the program. It builds with warnings as errors,
# as scripts/test.sh does: with the same flags the two share build/, and
# neither compiles again what the other compiled.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" run
"$root/scripts/build.sh" -DRAVLO_WERROR=ON -DRAVLO_BUILD_TESTS=OFF -DRAVLO_BUILD_BENCH=OFF
exec "${RAVLO_BUILD_DIR:-$root/build}/bin/ravlo" "$@"

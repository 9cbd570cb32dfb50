#!/usr/bin/env bash
# Runs a Windows program under Wine: ctest's emulator for the Windows build.
# The Wine prefix and its environment come from scripts/test-windows.sh; run
# alone it refuses rather than create a prefix in the user's home.
set -euo pipefail
if [[ -z "${WINEPREFIX:-}" ]]; then
  echo "wine-run: WINEPREFIX is not set; run the Windows tests through scripts/test-windows.sh" >&2
  exit 2
fi
exec /usr/bin/wine "$@"

#!/usr/bin/env bash
# The Windows lane: cross-builds the Windows test programs with mingw-w64 into
# build-windows/ (or $RAVLO_WINDOWS_BUILD_DIR) and runs them under Wine inside
# the private desktop (scripts/testenv.sh), with one Wine prefix made for this
# run and one wineserver kept alive for it. Extra arguments go to ctest.
# Each test program is one ctest test there (all of its cases in one Wine
# process); pick cases with GTEST_FILTER, e.g. GTEST_FILTER='Win32Tray.*'.
# The host tools (the page embedder) come from the native build in build/
# (or $RAVLO_BUILD_DIR) as it is; when there is none yet it is configured as
# scripts/test.sh configures it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${RAVLO_WINDOWS_BUILD_DIR:-$root/build-windows}"
native_dir="${RAVLO_BUILD_DIR:-$root/build}"

# Window tests need a display and the microphone test a sound server.
if [[ "${RAVLO_TEST_ENV:-}" != 1 ]]; then
  exec "$root/scripts/testenv.sh" "$0" "$@"
fi

started=$SECONDS
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
if [[ ! -f "$native_dir/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$native_dir" -G Ninja -DRAVLO_WERROR=ON -DRAVLO_BUILD_TESTS=ON -DRAVLO_BUILD_BENCH=ON \
    "${launcher[@]}" >/dev/null
fi
cmake --build "$native_dir" --target ravlo_embed_tool >/dev/null
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DRAVLO_WERROR=ON -DRAVLO_BUILD_TESTS=ON -DRAVLO_BUILD_BENCH=OFF \
  -DRAVLO_HOST_EMBED_TOOL="$native_dir/tools/ravlo_embed_tool" "${launcher[@]}" >/dev/null
cmake --build "$build_dir" -j "${RAVLO_JOBS:-$(nproc)}"
built=$SECONDS

# A prefix of its own, in folders of its own: Wine writes the user's folders,
# its menu entries and the trash under HOME and the XDG folders.
work="$(mktemp -d /tmp/ravlo-wine.XXXXXX)"
cleanup() {
  WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
export WINEPREFIX="$work/prefix"
# RAVLO_WINEDEBUG=err+ole etc. shows Wine's own messages in the test logs.
export WINEDEBUG="${RAVLO_WINEDEBUG:--all}"
# No debugger: a crashing test program ends at once instead of hanging in winedbg.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d;winedbg.exe=d"
# Wine must not reach the desktop's session bus.
export DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent"

# The server first, so that it is the one every Wine process of the run uses.
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1
# One Wine program alive for the whole run (a command prompt that reads a
# pipe this script holds open). Without it the prefix's session ends with each
# test program: COM's RpcSs service is gone, and the next program that starts
# COM (every window program: Wine's desktop starts it) waits 10 s for it to fail
# to come back; the desktop too is rebuilt for every program.
mkfifo "$work/keep-session"
wine cmd <"$work/keep-session" >/dev/null 2>&1 &
exec 9>"$work/keep-session"
# The desktop started here, not by the first window test: a Wine process keeps
# the output handles of the program that started it, and ctest would wait for
# that output to end. rundll32 makes a window, so Wine brings the desktop up.
wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1
# Unmanaged windows: DestroyWindow does not wait for the window manager.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
prepared=$SECONDS

status=0
ctest --test-dir "$build_dir" --output-on-failure -j "${RAVLO_JOBS:-4}" "$@" 9>&- || status=$?
echo "test-windows: build $((built - started)) s, Wine prefix $((prepared - built)) s, tests $((SECONDS - prepared)) s"
exit "$status"

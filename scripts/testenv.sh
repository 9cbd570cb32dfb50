#!/usr/bin/env bash
# Runs a command inside a private desktop and tears it down afterwards:
#   - temporary HOME and XDG folders
#   - Xvfb on a free display, with the openbox window manager (EWMH)
#   - a D-Bus session bus with no activatable services
#   - PulseAudio with a null sink fed by a 1 kHz sine (the game's sound) and a
#     440 Hz sine source as the default microphone
# Usage: scripts/testenv.sh COMMAND [ARGS...]
# Exported for tests: RAVLO_TEST_ENV=1, DISPLAY, DBUS_SESSION_BUS_ADDRESS,
# PULSE_SERVER, RAVLO_TEST_SINK, RAVLO_TEST_MIC and the XDG variables.
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

work="$(mktemp -d /tmp/ravlo-testenv.XXXXXX)"
pids=()
cleanup() {
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid="${pids[i]}"
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for() {  # wait_for SECONDS DESCRIPTION COMMAND...
  local seconds="$1" what="$2"
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then
      echo "testenv: $what did not come up" >&2
      exit 1
    fi
    sleep 0.05
  done
}

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_STATE_HOME="$HOME/.local/state"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" \
  "$HOME/Videos" "$HOME/Desktop" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cat >"$XDG_CONFIG_HOME/user-dirs.dirs" <<DIRS
XDG_DESKTOP_DIR="\$HOME/Desktop"
XDG_VIDEOS_DIR="\$HOME/Videos"
DIRS
export NO_AT_BRIDGE=1
export RAVLO_TEST_ENV=1

# X server on a display number it picks itself, so parallel runs never collide.
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp +extension RANDR \
  3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
pids+=($!)
display_number=""
read -r -t 10 display_number <"$work/displayfd" || true
if [[ -z "$display_number" ]]; then
  echo "testenv: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$display_number"
wait_for 10 "Xvfb" xdpyinfo

# Session bus that can start nothing by itself.
mkdir -p "$work/dbus-services"
cat >"$work/dbus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/dbus.socket</listen>
  <servicedir>$work/dbus-services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/dbus.conf" --nofork --nopidfile >"$work/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/dbus.socket"
wait_for 10 "D-Bus" test -S "$work/dbus.socket"

# Sound server with a sink that plays a tone and a microphone that hums.
export RAVLO_TEST_SINK=ravlo_test_sink
export RAVLO_TEST_MIC=ravlo_test_mic
mkdir -p "$work/pulse"
cat >"$work/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native
load-module module-null-sink sink_name=$RAVLO_TEST_SINK sink_properties=device.description=TestSpeakers
load-module module-sine sink=$RAVLO_TEST_SINK frequency=1000
load-module module-sine-source source_name=$RAVLO_TEST_MIC frequency=440
set-default-sink $RAVLO_TEST_SINK
set-default-source $RAVLO_TEST_MIC
PA
pulseaudio -n -F "$work/pulse.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --disable-shm=yes >"$work/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$work/pulse/native"
wait_for 10 "PulseAudio" test -S "$work/pulse/native"

# EWMH window manager; xcomposite capture is only offered under one.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for 10 "openbox" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

set +e
"$@"
status=$?
set -e
exit "$status"

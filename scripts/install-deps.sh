#!/usr/bin/env bash
# Installs Debian packages from scripts/packages.txt: with "run", what building
# and running Ravlo needs; with "test" (the default), that and what the tests
# need (Node.js for the page tests and the zh_CN.UTF-8 locale as well). Quick
# when everything is already there; uses sudo when not run as root. While
# another program holds the package manager's locks it waits, up to
# RAVLO_APT_WAIT_S seconds (default 1800) for each apt-get command.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
set_name="${1:-test}"
case "$set_name" in
  run) sections='run' ;;
  test) sections='run|test' ;;
  *) echo "usage: install-deps.sh [run|test]" >&2; exit 2 ;;
esac

# The packages of the chosen sections; comments and blank lines skipped.
mapfile -t wanted < <(awk -v want="^(${sections})$" '
  /^[[:space:]]*(#|$)/ { next }
  /^\[.*\]$/ { section = substr($0, 2, length($0) - 2); next }
  section ~ want { print $1 }' "$here/packages.txt")
missing=()
for pkg in "${wanted[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

need_locale=0
if [[ "$set_name" == test ]]; then
  # Node.js may come from elsewhere with its own npm; only add Debian's when absent.
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    missing+=(nodejs npm)
  fi
  # The Windows tests run one program under zh_CN.UTF-8 (Wine in code page 936).
  locale -a 2>/dev/null | grep -qiE '^zh_CN\.utf-?8$' || need_locale=1
fi

if ((${#missing[@]} == 0 && need_locale == 0)); then
  exit 0
fi

sudo_cmd=()
if [[ "$(id -u)" != 0 ]]; then
  command -v sudo >/dev/null 2>&1 || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
  sudo_cmd=(sudo)
fi

# The package manager's locks: the package lists', the downloaded packages'
# and dpkg's two. Given DPkg::Lock::Timeout, apt-get waits for dpkg's itself,
# but it fails at once on the other two (apt-get update takes the lists',
# apt-get install the downloads'); the daily package job holds them for
# minutes after a boot.
apt_locks=(/var/lib/apt/lists/lock /var/cache/apt/archives/lock /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock)
wait_s="${RAVLO_APT_WAIT_S:-1800}"

# Prints "process PID (COMMAND)" for the process holding an fcntl lock, the
# kind apt takes, on the file; nothing when it is free. /proc/locks names the
# file by device and inode and needs no root.
lock_holder() {
  local file="$1" major minor inode pid cmdline
  read -r major minor inode < <(stat -L -c '%Hd %Ld %i' "$file" 2>/dev/null) || return 0
  pid="$(awk -v file="$(printf '%02x:%02x:%s' "$major" "$minor" "$inode")" '
    $2 != "->" && ($2 == "POSIX" || $2 == "OFDLCK") && $6 == file { print $5; exit }' /proc/locks)"
  [[ -n "$pid" ]] || return 0
  cmdline="$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null || true)"
  if [[ -n "$cmdline" ]]; then
    echo "process $pid (${cmdline% })"
  else
    echo "process $pid"
  fi
}

# The first of apt's locks that is held, as "FILE, held by process PID (COMMAND)".
held_lock() {
  local file holder
  for file in "${apt_locks[@]}"; do
    holder="$(lock_holder "$file")"
    if [[ -n "$holder" ]]; then
      echo "$file, held by $holder"
      return
    fi
  done
}

# Runs apt-get with these arguments once none of apt's locks is held, saying
# what it waits for. A run that failed while another process had taken a lock
# in the meantime is tried again. Fails when the wait runs out.
apt_get() {
  local deadline=$((SECONDS + wait_s)) held told="" status
  while :; do
    held="$(held_lock)"
    if [[ -n "$held" ]]; then
      if ((SECONDS >= deadline)); then
        echo "install-deps: gave up after waiting ${wait_s} s for the package manager: $held" >&2
        exit 1
      fi
      if [[ "$held" != "$told" ]]; then
        echo "install-deps: waiting for the package manager (up to $((deadline - SECONDS)) s): $held"
        told="$held"
      fi
      sleep 2
      continue
    fi
    status=0
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout="$((deadline > SECONDS ? deadline - SECONDS : 1))" "$@" || status=$?
    ((status != 0)) && [[ -n "$(held_lock)" ]] && continue
    return "$status"
  done
}

if ((${#missing[@]} > 0)); then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -q
  apt_get install -y -q --no-install-recommends "${missing[@]}"
fi
if ((need_locale)); then
  echo "install-deps: generating the zh_CN.UTF-8 locale"
  "${sudo_cmd[@]}" localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi

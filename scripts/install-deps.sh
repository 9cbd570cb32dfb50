#!/usr/bin/env bash
# Installs Debian packages from scripts/packages.txt: with "run", what building
# and running Ravlo needs; with "test" (the default), that and what the tests
# need (Node.js for the page tests and the zh_CN.UTF-8 locale as well). Quick
# when everything is already there; uses sudo when not run as root.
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
if ((${#missing[@]} > 0)); then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if ((need_locale)); then
  echo "install-deps: generating the zh_CN.UTF-8 locale"
  "${sudo_cmd[@]}" localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi

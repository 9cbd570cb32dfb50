#!/usr/bin/env bash
# Packs square PNG files into one .ico file, each image stored as PNG (as
# Windows Vista and later read them), in the order given.
#   make_ico.sh out.ico 16:icon-16.png 24:icon-24.png ...
set -euo pipefail
out="$1"
shift

le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }

count=$#
offset=$((6 + 16 * count))
{
  le16 0; le16 1; le16 "$count"
  for entry in "$@"; do
    size="${entry%%:*}"
    file="${entry#*:}"
    bytes=$(stat -c %s "$file")
    side=$((size >= 256 ? 0 : size))
    printf "\\x$(printf %02x "$side")\\x$(printf %02x "$side")\\x00\\x00"
    le16 1; le16 32; le32 "$bytes"; le32 "$offset"
    offset=$((offset + bytes))
  done
  for entry in "$@"; do cat "${entry#*:}"; done
} > "$out.tmp"
mv "$out.tmp" "$out"

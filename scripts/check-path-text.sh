#!/usr/bin/env bash
# Refuses the bare conversions between text and file-system paths outside the
# one helper pair (common/path_text.*). On Windows fs::path(std::string)
# reads the ANSI code page while .string() gives UTF-8, so a Chinese folder
# name turns into mojibake; common::path_from_utf8 / path_to_utf8 never do.
# For the same reason it refuses an error code's or category's message(...)
# outside common/error_text.*: on Windows libstdc++ gives the system's texts in
# the ANSI code page; common::error_message gives UTF-8. (A grep cannot tell
# an error category from another object, so every call of a member named
# message counts, with or without arguments: code.message(),
# category().message(value), category->message(value).)
# Usage: check-path-text.sh [folder ...] (default: the project's C++ folders).
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
folders=("$@")
if [[ ${#folders[@]} -eq 0 ]]; then
  folders=(common src manifest framework platform plugins tests bench)
fi

patterns=(
  # path -> text
  '(\.|->)(generic_)?(u8)?string\(\)'
  # path -> char*: the path-returning members, then .c_str()
  '\.(path|filename|stem|extension|parent_path|root_path|relative_path|lexically_normal|lexically_relative)\([^()]*\)\.c_str\(\)'
  # text -> path: a construction from anything but a plain ASCII literal
  '(fs|filesystem)::path *[({] *([^)}" Ls]|L[^"]|s[^t]|st[^d]|std::[^w])'
  '(fs|filesystem)::path +[A-Za-z_][A-Za-z0-9_]* *[({] *[A-Za-z_][A-Za-z0-9_.>-]*(\\(\\))? *[)}]'
  '(fs|filesystem)::path( +[A-Za-z_][A-Za-z0-9_]*)? *[({] *"[^"]*[^ -~"][^"]*"'
)

message_pattern='(\.|->)[[:space:]]*message[[:space:]]*\('

found=0
message_found=0
while IFS= read -r -d '' file; do
  # Comments may name the bare forms; only code counts.
  code="$(sed -E 's#//.*$##' "$file")"
  case "$file" in
    common/path_text.*) ;;
    *)
      hits="$(grep -nE "$(IFS='|'; echo "${patterns[*]}")" <<<"$code" || true)"
      if [[ -n "$hits" ]]; then
        while IFS= read -r hit; do
          echo "$file:$hit"
        done <<<"$hits"
        found=1
      fi
      ;;
  esac
  case "$file" in
    common/error_text.*) ;;
    *)
      hits="$(grep -nE "$message_pattern" <<<"$code" || true)"
      if [[ -n "$hits" ]]; then
        while IFS= read -r hit; do
          echo "$file:$hit"
        done <<<"$hits"
        message_found=1
      fi
      ;;
  esac
done < <(find "${folders[@]}" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' \) -print0 2>/dev/null | sort -z)

if [[ $found -ne 0 ]]; then
  echo "check-path-text: convert between text and paths with common::path_from_utf8 / common::path_to_utf8 (common/path_text.h)" >&2
fi
if [[ $message_found -ne 0 ]]; then
  echo "check-path-text: turn error codes into text with common::error_message (common/error_text.h)" >&2
fi
if [[ $found -ne 0 || $message_found -ne 0 ]]; then
  exit 1
fi

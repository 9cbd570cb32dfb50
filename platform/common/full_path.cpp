/*
 * Checks typed paths against the Windows full-path rule using plain character tests, treating both
 * slash kinds as separators.
 */
#include "platform/common/full_path.h"

namespace platform {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the name that starts at `pos` (up to the next separator).
std::size_t name_length(std::string_view path, std::size_t pos) {
  std::size_t end = pos;
  while (end < path.size() && !is_separator(path[end])) ++end;
  return end - pos;
}

}  // namespace

bool is_windows_full_path(std::string_view path) {
  if (path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && is_separator(path[2])) return true;
  if (path.size() < 2 || !is_separator(path[0]) || !is_separator(path[1])) return false;
  // Example: "\\srv\share" gives server 3 and share_start 6, then share length 5, so true. "\\srv"
  // gives share_start 6, which is past the size of 5, so false. "\\srv\" gives a share length of
  // 0, so false.
  const std::size_t server = name_length(path, 2);
  if (server == 0) return false;
  const std::size_t share_start = 2 + server + 1;
  if (share_start > path.size()) return false;
  return name_length(path, share_start) > 0;
}

}  // namespace platform

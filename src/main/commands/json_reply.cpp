// Replies and small text helpers shared by the commands.
#include <string_view>

#include "common/path_text.h"
#include "common/utf8.h"
#include "main/commands/commands.h"

namespace ravlo {

Reply json_reply(const nlohmann::ordered_json& value) {
  try {
    // dump throws type_error on invalid UTF-8, and this is the usual way a non-UTF-8 path shows
    // up.
    return value.dump();
  } catch (const nlohmann::json::type_error&) {
    return common::error("path contains invalid UTF-8 characters");
  }
}

namespace {

bool is_unicode_space(char32_t c) {
  // Tab through carriage return, space, NEL, no-break space and the wider Unicode space
  // characters.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string trim_unicode(const std::string& text) {
  std::size_t first = std::string::npos;
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto decoded = common::utf8::decode(text, pos);
    // A byte that is not valid UTF-8 counts as one non-space character, so it is kept and never
    // trimmed.
    const std::size_t length = decoded ? decoded->length : 1;
    const bool space = decoded && is_unicode_space(decoded->code_point);
    if (!space) {
      if (first == std::string::npos) first = pos;
      end = pos + length;
    }
    pos += length;
  }
  if (first == std::string::npos) return {};
  return text.substr(first, end - first);
}

namespace {

// Splits on both '/' and '\\', dropping empty and "." parts, so "a//b/./c/" and "a\\b\\c" give the
// same list. ".." is kept as a part.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  // A leading separator is part of the path's identity: "/a" is not "a".
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) parts.emplace_back("/");
  // Using <= lets the part after the last separator be taken; pos then passes the end and the loop
  // stops.
  while (pos <= path.size()) {
    std::size_t next = path.find_first_of("/\\", pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(pos, next - pos);
    if (!part.empty() && part != ".") parts.push_back(part);
    pos = next + 1;
  }
  return parts;
}

}  // namespace

bool same_path(const std::string& a, const std::string& b) {
  // Comparison is by bytes, so letter case still matters.
  return path_components(a) == path_components(b);
}

bool remove_path_from_list(std::vector<std::filesystem::path>& list, const std::filesystem::path& path) {
  const auto before = list.size();
  // Every matching entry is removed, and the return says whether any was.
  std::erase_if(list, [&](const std::filesystem::path& entry) { return same_path(common::path_to_utf8(entry), common::path_to_utf8(path)); });
  return list.size() != before;
}

}  // namespace ravlo

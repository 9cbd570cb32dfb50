// UTF-8 helpers shared by the JSON reader, the writers and the file-name cleaner.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace config::utf8 {

// The code point that starts at text[pos] and its length in bytes; none for
// a malformed, overlong or surrogate sequence or one past U+10FFFF.
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;
};
std::optional<Decoded> decode(std::string_view text, std::size_t pos);

bool is_valid(std::string_view text);

void append(std::string& out, char32_t code_point);

}  // namespace config::utf8

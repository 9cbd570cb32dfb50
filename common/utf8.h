// The one UTF-8 decoder and encoder: the JSON reader, the writers, the
// file-name cleaner, the window titles and the UTF-16 conversion all use it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace common::utf8 {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code point that starts at text[pos] and its length in bytes; none for
// a malformed, overlong or surrogate sequence or one past U+10FFFF.
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;
};
std::optional<Decoded> decode(std::string_view text, std::size_t pos);

// Decodes the sequence at `pos` and moves past it; an invalid sequence gives
// U+FFFD and moves past one byte. `pos` must be inside the text.
char32_t decode_or_replace(std::string_view text, std::size_t& pos);

bool is_valid(std::string_view text);

// The text with every invalid sequence replaced by U+FFFD (one per byte that
// starts none), as text from the system reads on Windows.
std::string replace_invalid(std::string_view text);

void append(std::string& out, char32_t code_point);

}  // namespace common::utf8

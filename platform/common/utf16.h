// UTF-8 and UTF-16 for the system's wide-character calls and the window
// titles. Nothing here fails: what is not valid becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes one UTF-8 sequence at `pos` and moves past it; an invalid sequence
// gives U+FFFD and moves past one byte.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

// Appends the code point as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

std::u16string utf8_to_utf16(std::string_view utf8);

// False when a surrogate is unpaired.
bool is_valid_utf16(std::u16string_view utf16);

// An unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);

}  // namespace platform

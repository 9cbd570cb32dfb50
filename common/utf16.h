// UTF-8 and UTF-16 for the system's wide-character calls and the window
// titles. Nothing here fails: what is not valid becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace common {

std::u16string utf8_to_utf16(std::string_view utf8);

// False when a surrogate is unpaired.
bool is_valid_utf16(std::u16string_view utf16);

// An unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);

}  // namespace common

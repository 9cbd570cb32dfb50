/*
 * Converts between UTF-8 and UTF-16 through the one decoder and encoder in utf8, using surrogate
 * pairs for code points above U+FFFF. Both conversions turn invalid input into U+FFFD.
 * is_valid_utf16 only reports whether any surrogate is unpaired.
 */
#include "common/utf16.h"

#include "common/utf8.h"

namespace common {

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  // One unit per byte is always enough, because no UTF-8 sequence yields more UTF-16 units than it
  // has bytes.
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t cp = utf8::decode_or_replace(utf8, pos);
    if (cp >= 0x10000) {
      // Example: U+1F600 minus 0x10000 is 0xF600. Its top ten bits, 0x3D, give 0xD83D, and its low
      // ten bits, 0x200, give 0xDE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

bool is_valid_utf16(std::u16string_view utf16) {
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    // A low surrogate reached here has no high surrogate before it, since the ++i below skips
    // every paired low.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
  std::string out;
  // One unit gives at most three bytes, and a pair gives four bytes for two units.
  out.reserve(utf16.size() * 3);
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      utf8::append(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      utf8::append(out, utf8::kReplacementCharacter);
    } else {
      utf8::append(out, unit);
    }
  }
  return out;
}

}  // namespace common

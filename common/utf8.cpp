/*
 * Decodes and encodes UTF-8 one code point at a time. The strict decode is the base of the rest.
 * decode_or_replace steps one byte past anything decode rejects, and is_valid walks the whole text
 * with decode. replace_invalid rebuilds invalid text from those replacements through append.
 */
#include "common/utf8.h"

namespace common::utf8 {

std::optional<Decoded> decode(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) {
    return std::nullopt;
  }
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    return Decoded{lead, 1};
  }
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t minimum = 0;
  // The lead byte's high bits give the sequence length, and the mask keeps its payload bits.
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code_point = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code_point = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code_point = lead & 0x07;
    minimum = 0x10000;
  } else {
    // A continuation byte (10xxxxxx) or a byte of 0xF8 and above cannot start a sequence.
    return std::nullopt;
  }
  if (pos + length > text.size()) {
    return std::nullopt;
  }
  // Each continuation byte must match 10xxxxxx and adds six payload bits.
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) {
      return std::nullopt;
    }
    code_point = (code_point << 6) | (next & 0x3F);
  }
  // Rejects overlong forms, such as C0 80 decoding to 0, which is below the minimum of 0x80. Also
  // rejects values past U+10FFFF, such as F4 90 80 80 giving 0x110000, and encoded surrogates.
  if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return std::nullopt;
  }
  return Decoded{code_point, length};
}

char32_t decode_or_replace(std::string_view text, std::size_t& pos) {
  const auto decoded = decode(text, pos);
  // Stepping only one byte on failure lets the next call start again at the following byte.
  pos += decoded ? decoded->length : 1;
  return decoded ? decoded->code_point : kReplacementCharacter;
}

bool is_valid(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto decoded = decode(text, pos);
    if (!decoded) {
      return false;
    }
    pos += decoded->length;
  }
  return true;
}

std::string replace_invalid(std::string_view text) {
  // Valid text is copied as it is, which skips the rebuild one code point at a time.
  if (is_valid(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  while (pos < text.size()) append(out, decode_or_replace(text, pos));
  return out;
}

// The code point is taken as given, and its size picks the branch. For example, U+00E9 is below
// 0x800 and becomes C3 A9.
void append(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace common::utf8

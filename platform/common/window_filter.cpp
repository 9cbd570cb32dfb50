#include "platform/common/window_filter.h"

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at `pos`; invalid input gives U+FFFD and moves
// past one byte.
char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  if (pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string cut_title(std::string_view utf8, std::size_t max_units) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < utf8.size() && units < max_units) {
    const char32_t cp = decode_utf8(utf8, pos);
    const std::size_t need = cp >= 0x10000 ? 2 : 1;
    if (units + need > max_units) {
      // Only the high surrogate would fit; alone it reads as U+FFFD.
      append_utf8(out, kReplacement);
      break;
    }
    append_utf8(out, cp);
    units += need;
  }
  return out;
}

std::int64_t window_area(const WindowFacts& facts) {
  const auto diff = [](std::int32_t high, std::int32_t low) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low));
  };
  return static_cast<std::int64_t>(diff(facts.right, facts.left)) *
         static_cast<std::int64_t>(diff(facts.bottom, facts.top));
}

bool top_window_filter(const WindowFacts& facts, std::vector<WindowEntry>& list) {
  if (!facts.visible || facts.has_owner || facts.tool_window || facts.cloaked) return false;
  if (facts.title.empty()) return false;
  const std::int64_t area = window_area(facts);
  if (area <= 0) return false;
  list.push_back(WindowEntry{facts.title, facts.handle, area, facts.pid});
  return true;
}

}  // namespace platform

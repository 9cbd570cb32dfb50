/*
 * Cuts window titles to a UTF-16 unit budget and keeps only top-level windows with a title and a
 * positive area. top_window_filter appends the kept ones to the caller's list.
 */
#include "platform/common/window_filter.h"

#include "common/utf8.h"

namespace platform {

std::string cut_title(std::string_view utf8, std::size_t max_units) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t units = 0;
  std::size_t pos = 0;
  // The budget counts UTF-16 units, not bytes. A code point from U+10000 up takes two units.
  while (pos < utf8.size() && units < max_units) {
    const char32_t cp = common::utf8::decode_or_replace(utf8, pos);
    const std::size_t need = cp >= 0x10000 ? 2 : 1;
    // Example: with max_units 3, "ab" followed by U+1F600 uses 2 units. The last code point needs
    // 2 more, which would make 4, so U+FFFD is added and the loop stops with 3 units.
    if (units + need > max_units) {
      // Only the high surrogate would fit; alone it reads as U+FFFD.
      common::utf8::append(out, common::utf8::kReplacementCharacter);
      break;
    }
    common::utf8::append(out, cp);
    units += need;
  }
  return out;
}

std::int64_t window_area(const WindowFacts& facts) {
  const auto diff = [](std::int32_t high, std::int32_t low) {
    // The subtraction runs in unsigned arithmetic to avoid signed overflow. The result is read
    // back as signed, so right < left gives a negative width.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low));
  };
  return static_cast<std::int64_t>(diff(facts.right, facts.left)) *
         static_cast<std::int64_t>(diff(facts.bottom, facts.top));
}

bool top_window_filter(const WindowFacts& facts, std::vector<WindowEntry>& list) {
  if (!facts.visible || facts.has_owner || facts.tool_window || facts.cloaked) return false;
  if (facts.title.empty()) return false;
  const std::int64_t area = window_area(facts);
  // Also rejects rectangles that are negative in one direction only, which keeps every listed area
  // above 0.
  if (area <= 0) return false;
  // The return value tells the caller whether the window was added.
  list.push_back(WindowEntry{facts.title, facts.handle, area, facts.pid});
  return true;
}

}  // namespace platform

#include "test_delay.h"

#include <charconv>
#include <system_error>

namespace ravlo_hevc {

std::optional<std::uint32_t> parse_test_delay_ms(std::string_view text) {
  // from_chars takes no sign for an unsigned type and no leading space.
  std::uint32_t delay_ms = 0;
  const char* end = text.data() + text.size();
  const auto [stopped_at, failure] = std::from_chars(text.data(), end, delay_ms);
  if (text.empty() || failure != std::errc() || stopped_at != end || delay_ms > kMaxTestDelayMs) return std::nullopt;
  return delay_ms;
}

}  // namespace ravlo_hevc

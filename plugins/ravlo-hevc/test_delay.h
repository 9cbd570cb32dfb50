// The encoder's test switch: extra work per encoded frame, standing in for an
// encoder starved of CPU. The program reads it in every build, so only a
// small whole number is taken: libobs's os_sleep_ms multiplies a 32-bit
// count, and -1 would hold its video thread for about 72 minutes a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ravlo_hevc {

inline constexpr const char* kTestDelayVariable = "RAVLO_HEVC_TEST_DELAY_MS";
inline constexpr std::uint32_t kMaxTestDelayMs = 1000;

// The delay in milliseconds when `text` is a whole number from 0 to
// kMaxTestDelayMs (digits only); none otherwise.
std::optional<std::uint32_t> parse_test_delay_ms(std::string_view text);

}  // namespace ravlo_hevc

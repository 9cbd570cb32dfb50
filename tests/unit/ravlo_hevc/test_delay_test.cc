// The encoder's test delay reaches libobs's video thread as a sleep per
// frame: only a small whole number may pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/ravlo-hevc/test_delay.h"

namespace {

using ravlo_hevc::parse_test_delay_ms;

TEST(HevcTestDelay, OnlyAWholeNumberUpToOneSecondIsTaken) {
  const struct {
    std::string_view text;
    std::optional<std::uint32_t> delay_ms;
  } cases[] = {
      {"0", 0u},
      {"60", 60u},
      {"1000", 1000u},
      {"-1", std::nullopt},  // cast to 32 bits: about 72 minutes a frame
      {"1001", std::nullopt},
      {"4294967295", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"abc", std::nullopt},
      {"12abc", std::nullopt},
      {" 60", std::nullopt},
      {"+60", std::nullopt},
      {"6.5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_test_delay_ms(c.text), c.delay_ms);
  }
}

}  // namespace

// Capture endpoints through Wine's PulseAudio driver and the private sound
// server of the test desktop (a sine source as microphone, a null sink).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/platform.h"

namespace {

TEST(Microphones, ListsTheActiveCaptureEndpoints) {
  const auto microphones = platform::list_microphones();
  // The sine source and the null sink's monitor; nothing is filtered out.
  ASSERT_GE(microphones.size(), 2u);
  std::set<std::string> ids;
  for (const auto& mic : microphones) {
    EXPECT_FALSE(mic.id.empty());
    EXPECT_FALSE(mic.name.empty());
    ids.insert(mic.id);
  }
  EXPECT_EQ(ids.size(), microphones.size()) << "endpoint ids are unique";
  EXPECT_TRUE(std::any_of(microphones.begin(), microphones.end(),
                          [](const auto& mic) { return mic.name.find("TestSpeakers") != std::string::npos; }))
      << "the null sink's monitor is listed too";
}

TEST(Microphones, DefaultIsOneOfTheListedEndpoints) {
  const auto microphones = platform::list_microphones();
  const std::string id = platform::default_microphone_id();
  ASSERT_NE(id, "default");
  EXPECT_TRUE(std::any_of(microphones.begin(), microphones.end(), [&](const auto& mic) { return mic.id == id; }))
      << id;
}

}  // namespace

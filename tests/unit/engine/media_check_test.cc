// The playable check on real MP4 bytes: a fragmented recording, one cut off
// mid-fragment (as a killed program leaves it), the headers a fragmented file
// starts with, and a plain MP4 cut off before its index.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/path_text.h"
#include "recorder/engine/media_check.h"
#include "unit/engine/recorder_fixture.h"

namespace recorder::engine::testing {
namespace {

const fs::path kFixtures = RAVLO_ENGINE_FIXTURES;

// The first `bytes` of a fixture, written to `to`.
void cut_copy(const fs::path& from, const fs::path& to, std::size_t bytes) {
  std::string data = read_file(from);
  ASSERT_GT(data.size(), bytes);
  std::ofstream(to, std::ios::binary) << data.substr(0, bytes);
}

TEST(MediaCheckTest, VerdictsOnRealFiles) {
  const fs::path dir = make_temp_dir();
  // plain.mp4 keeps its index at the end; fragmented.mp4 has one fragment per second.
  cut_copy(kFixtures / "plain.mp4", dir / "plain-cut.mp4", 8000);
  cut_copy(kFixtures / "fragmented.mp4", dir / "fragmented-cut.mp4", 9000);
  std::ofstream(dir / "noise.mp4", std::ios::binary) << std::string(4096, 'x');

  struct Case {
    fs::path file;
    MediaVerdict verdict;
  };
  const Case cases[] = {
      {kFixtures / "fragmented.mp4", MediaVerdict::Playable},
      {dir / "fragmented-cut.mp4", MediaVerdict::Playable},
      {kFixtures / "plain.mp4", MediaVerdict::Playable},
      {kFixtures / "headers_only.mp4", MediaVerdict::Empty},
      {dir / "plain-cut.mp4", MediaVerdict::Broken},
      {dir / "noise.mp4", MediaVerdict::Broken},
      {dir / "missing.mp4", MediaVerdict::Broken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(common::path_to_utf8(c.file));
    EXPECT_EQ(check_media_file(c.file), c.verdict);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace recorder::engine::testing

// The playable check on real MP4 bytes: a fragmented recording, one cut off
// mid-fragment (as a killed program leaves it), the headers a fragmented file
// starts with, and a plain MP4 cut off before its index. Our own MP4 reader
// (the check of the Windows build) must give the libavformat check's verdict
// on every file, which the Linux build checks on the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/path_text.h"
#include "recorder/engine/mp4_check.h"
#include "support/test_env.h"
#include "unit/engine/recorder_fixture.h"
#ifndef _WIN32
#include "recorder/engine/media_check.h"
#endif

namespace recorder::engine::testing {
namespace {

const fs::path kFixtures = common::path_from_utf8(RAVLO_ENGINE_FIXTURES);

struct NamedCheck {
  const char* name;
  std::function<MediaVerdict(const fs::path&)> check;
};

std::vector<NamedCheck> checks() {
  std::vector<NamedCheck> all{{"mp4 reader", check_mp4_file}};
#ifndef _WIN32
  all.push_back({"libavformat", check_media_file});
#endif
  return all;
}

void write_file(const fs::path& to, const std::string& bytes) { std::ofstream(to, std::ios::binary) << bytes; }

std::uint32_t get_u32(const std::string& data, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(data[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(data[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(data[at + 2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(data[at + 3])};
}

void put_u32(std::string& data, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) data[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// Offsets of every box of `type` (32-bit sizes only), found by walking the
// container boxes a recording has.
std::vector<std::size_t> find_boxes(const std::string& data, std::string_view type, std::size_t from = 0,
                                    std::size_t to = std::string::npos) {
  static const std::string_view kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "mvex", "moof", "traf"};
  std::vector<std::size_t> found;
  to = std::min(to, data.size());
  for (std::size_t at = from; at + 8 <= to;) {
    const std::uint32_t size = get_u32(data, at);
    if (size < 8 || at + size > to) break;
    const std::string_view box(data.data() + at + 4, 4);
    if (box == type) found.push_back(at);
    for (auto container : kContainers) {
      if (box != container) continue;
      for (std::size_t inner : find_boxes(data, type, at + 8, at + size)) found.push_back(inner);
    }
    at += size;
  }
  return found;
}

TEST(MediaCheckTest, VerdictsOnRealFiles) {
  test_support::TempFolder temp;
  const fs::path& dir = temp.path();
  const std::string plain = read_file(kFixtures / "plain.mp4");
  const std::string fragmented = read_file(kFixtures / "fragmented.mp4");
  ASSERT_GT(plain.size(), 8000u);
  ASSERT_GT(fragmented.size(), 9000u);
  // plain.mp4 keeps its index at the end; fragmented.mp4 has one fragment per second.
  write_file(dir / "plain-cut.mp4", plain.substr(0, 8000));
  write_file(dir / "fragmented-cut.mp4", fragmented.substr(0, 9000));
  write_file(dir / "noise.mp4", std::string(4096, 'x'));

  // The same recording with a sound handler in place of the video one.
  std::string no_video = fragmented;
  const auto handlers = find_boxes(no_video, "hdlr");
  ASSERT_EQ(handlers.size(), 1u);
  ASSERT_EQ(no_video.substr(handlers[0] + 16, 4), "vide");
  no_video.replace(handlers[0] + 16, 4, "soun");
  write_file(dir / "no-video.mp4", no_video);

  // Samples whose fragments give them no duration and start at time 0, in a
  // file that declares none.
  std::string no_duration = fragmented;
  const auto fragment_headers = find_boxes(no_duration, "tfhd");
  ASSERT_EQ(fragment_headers.size(), 2u);
  for (std::size_t tfhd : fragment_headers) {
    ASSERT_EQ(get_u32(no_duration, tfhd + 8) & 0x0b, 0x08u);  // a default duration, no base offset
    put_u32(no_duration, tfhd + 16, 0);
  }
  for (std::size_t tfdt : find_boxes(no_duration, "tfdt")) {
    ASSERT_EQ(get_u32(no_duration, tfdt), 20u);  // version 1: a 64-bit start
    put_u32(no_duration, tfdt + 12, 0);
    put_u32(no_duration, tfdt + 16, 0);
  }
  write_file(dir / "no-duration.mp4", no_duration);

  // The first fragment's header complete, none of its media data.
  const auto fragments = find_boxes(fragmented, "moof");
  ASSERT_EQ(fragments.size(), 2u);
  write_file(dir / "no-media-data.mp4", fragmented.substr(0, fragments[0] + get_u32(fragmented, fragments[0]) + 8));

  // Cut inside the first fragment's header: nothing of it can be read.
  write_file(dir / "header-cut.mp4", fragmented.substr(0, fragments[0] + 100));

  // The first media box written with a 64-bit size.
  std::string wide_size = fragmented;
  const std::size_t mdat = fragments[0] + get_u32(fragmented, fragments[0]);
  ASSERT_EQ(wide_size.substr(mdat + 4, 4), "mdat");
  const std::uint32_t mdat_size = get_u32(wide_size, mdat);
  std::string wide_header(16, '\0');
  put_u32(wide_header, 0, 1);
  wide_header.replace(4, 4, "mdat");
  put_u32(wide_header, 12, mdat_size + 8);
  wide_size.replace(mdat, 8, wide_header);
  write_file(dir / "wide-size.mp4", wide_size);

  struct Case {
    fs::path file;
    MediaVerdict verdict;
  };
  const Case cases[] = {
      {kFixtures / "fragmented.mp4", MediaVerdict::Playable},
      {dir / "fragmented-cut.mp4", MediaVerdict::Playable},
      {dir / "wide-size.mp4", MediaVerdict::Playable},
      {kFixtures / "plain.mp4", MediaVerdict::Playable},
      {kFixtures / "headers_only.mp4", MediaVerdict::Empty},
      {dir / "no-video.mp4", MediaVerdict::Empty},
      {dir / "no-media-data.mp4", MediaVerdict::Empty},
      {dir / "header-cut.mp4", MediaVerdict::Broken},
      {dir / "no-duration.mp4", MediaVerdict::Broken},
      {dir / "plain-cut.mp4", MediaVerdict::Broken},
      {dir / "noise.mp4", MediaVerdict::Broken},
      {dir / "missing.mp4", MediaVerdict::Broken},
  };
  for (const auto& check : checks()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(check.name) + " on " + common::path_to_utf8(c.file));
      EXPECT_EQ(check.check(c.file), c.verdict);
    }
  }
}

#ifndef _WIN32
// Wherever a recording is cut off after its headers, both checks come to the
// same verdict. Two differences are meant: a file cut inside its movie header
// is Broken for the reader (libavformat says Empty, and the file would be
// thrown away), and a file cut inside a fragment header after a whole
// fragment still plays the whole fragment (libavformat says Broken).
TEST(MediaCheckTest, ReaderAgreesWithLibavformatAtEveryCut) {
  test_support::TempFolder temp;
  for (const char* name : {"fragmented.mp4", "plain.mp4", "headers_only.mp4"}) {
    const std::string data = read_file(kFixtures / name);
    ASSERT_FALSE(data.empty()) << name;
    const auto movie = find_boxes(data, "moov");
    ASSERT_EQ(movie.size(), 1u) << name;
    const std::size_t movie_end = movie[0] + get_u32(data, movie[0]);
    const auto fragments = find_boxes(data, "moof");
    const fs::path cut = temp.path() / name;
    for (std::size_t bytes = 0; bytes <= data.size(); bytes += bytes < 64 ? 1 : 61) {
      if (bytes > movie[0] && bytes < movie_end) continue;
      write_file(cut, data.substr(0, bytes));
      SCOPED_TRACE(fmt::format("{} cut at {} bytes", name, bytes));
      const bool in_later_fragment_header =
          fragments.size() > 1 && bytes > fragments[1] && bytes < fragments[1] + get_u32(data, fragments[1]);
      if (in_later_fragment_header) {
        EXPECT_EQ(check_mp4_file(cut), MediaVerdict::Playable);
      } else {
        EXPECT_EQ(check_mp4_file(cut), check_media_file(cut));
      }
    }
  }
}

#endif

}  // namespace
}  // namespace recorder::engine::testing

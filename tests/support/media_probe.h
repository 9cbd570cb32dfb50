// Reading recorded files back in tests: runs ffprobe/ffmpeg and parses what
// they print.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>

#include <nlohmann/json.hpp>

#include "common/path_text.h"

namespace test_support {

// Runs a shell command and gives back what it printed on standard output.
inline std::string run_command(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) out += buffer.data();
  return out;
}

// ffprobe's streams and format of a file; a discarded value when it can't be read.
inline nlohmann::json probe_file(const std::filesystem::path& file) {
  return nlohmann::json::parse(
      run_command("ffprobe -v error -print_format json -show_streams -show_format '" + common::path_to_utf8(file) + "'"), nullptr,
      false);
}

// The first stream of a codec type ("video", "audio"), or none.
inline const nlohmann::json* stream_of(const nlohmann::json& probe, const std::string& type) {
  if (!probe.is_object() || !probe.contains("streams")) return nullptr;
  for (const auto& stream : probe["streams"]) {
    if (stream.value("codec_type", "") == type) return &stream;
  }
  return nullptr;
}

// The video's frame rate as its own stream headers give it ("60/1"), or ""
// when they give none. ffprobe's r_frame_rate is guessed from the frames'
// times instead, which a busy machine's left-out frames change.
inline std::string header_frame_rate(const std::filesystem::path& file) {
  const std::string text =
      run_command("ffmpeg -hide_banner -nostats -i '" + common::path_to_utf8(file) +
                  "' -map 0:v:0 -c copy -bsf:v trace_headers -f null - 2>&1");
  auto field = [&text](const std::string& name) -> long long {
    const auto at = text.find(" " + name + " ");
    if (at == std::string::npos) return 0;
    const auto equals = text.find(" = ", at);
    return equals == std::string::npos ? 0 : std::atoll(text.c_str() + equals + 3);
  };
  const long long time_scale = field("vui_time_scale");
  const long long units_in_tick = field("vui_num_units_in_tick");
  if (time_scale <= 0 || units_in_tick <= 0) return "";
  const long long common_factor = std::gcd(time_scale, units_in_tick);
  return std::to_string(time_scale / common_factor) + "/" + std::to_string(units_in_tick / common_factor);
}

}  // namespace test_support

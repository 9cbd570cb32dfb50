// Reading recorded files back in tests: runs ffprobe/ffmpeg and parses what
// they print.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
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

}  // namespace test_support

/*
 * Reads two figures back from a recording by running ffprobe and ffmpeg through tool_output, each
 * under its own time bound. Parsing is strict, and anything that does not yield a number counts as
 * a fault and gives none, never 0.
 */
#include "media_read.h"

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/path_text.h"
#include "faults.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

// Reading a few minutes of 1080p back takes seconds; these are far beyond.
constexpr auto kProbeLimit = 60s;
constexpr auto kDecodeLimit = 600s;

}  // namespace

std::optional<double> file_duration_s(const std::filesystem::path& file) {
  const std::string name = common::path_to_utf8(file);
  const auto out = tool_output("reading the length of " + name,
                               {"ffprobe", "-v", "error", "-print_format", "json", "-show_format", name}, kProbeLimit);
  if (!out) return std::nullopt;
  // Bad JSON gives a discarded value instead of throwing. The object checks keep value() from
  // being called on anything else.
  const auto probe = nlohmann::json::parse(*out, nullptr, false);
  const std::string text = probe.is_object() && probe.contains("format") && probe["format"].is_object()
                               ? probe["format"].value("duration", "")
                               : "";
  try {
    std::size_t used = 0;
    // The number must use up the whole text, so "12.5s" is rejected. Empty text or "N/A" throws
    // and falls through to the fault.
    const double duration_s = std::stod(text, &used);
    if (used == text.size() && duration_s >= 0.0) return duration_s;
  } catch (const std::exception&) {
  }
  fault(fmt::format("reading the length of {}: ffprobe gave no duration (\"{}\")", name, text));
  return std::nullopt;
}

std::optional<long> distinct_frames(const std::filesystem::path& file, std::optional<double> first_s) {
  const std::string name = common::path_to_utf8(file);
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", name};
  if (first_s) {
    argv.push_back("-t");
    // The -t value is given with three decimals, so 2.5 s becomes "2.500" and decoding stops
    // there.
    argv.push_back(fmt::format("{:.3f}", *first_s));
  }
  // mpdecimate drops frames that barely differ from the previous one, and vfr keeps the output
  // from duplicating them back. The null muxer discards the frames, and -progress pipe:1 prints
  // the frame= counts to standard output.
  for (const char* arg : {"-map", "0:v:0", "-vf", "mpdecimate", "-fps_mode", "vfr", "-f", "null", "-", "-progress",
                          "pipe:1"}) {
    argv.push_back(arg);
  }
  const auto out = tool_output("counting the distinct frames of " + name, argv, kDecodeLimit);
  if (!out) return std::nullopt;
  std::optional<long> frames;
  const std::regex frame_line("frame=(\\d+)");
  // Progress blocks repeat frame=, so the last match is the final count: frame=30 and then
  // frame=58 give 58.
  for (auto it = std::sregex_iterator(out->begin(), out->end(), frame_line); it != std::sregex_iterator(); ++it) {
    frames = std::stol((*it)[1].str());
  }
  if (!frames) fault(fmt::format("counting the distinct frames of {}: ffmpeg printed no frame count", name));
  return frames;
}

}  // namespace bench

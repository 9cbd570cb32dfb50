// Figures read back from a recorded file with ffprobe and ffmpeg, each with
// a bound. A tool that fails, hangs or prints what does not parse is a fault
// (faults.h), and the figure is none.
#pragma once

#include <filesystem>
#include <optional>

namespace bench {

// The file's duration as ffprobe gives it (format.duration).
std::optional<double> file_duration_s(const std::filesystem::path& file);

// Video frames ffmpeg's mpdecimate keeps (a repeated frame is dropped), over
// the file's first `first_s` seconds, or over all of it.
std::optional<long> distinct_frames(const std::filesystem::path& file, std::optional<double> first_s = std::nullopt);

}  // namespace bench

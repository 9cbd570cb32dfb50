// Names of recording files: the file-name template, the cleaner that makes
// any text a usable file name, and the first free ".mp4" path in a folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace config {

// A wall-clock date and time with its offset from UTC. Callers pass the
// local time explicitly, so naming never reads the clock itself.
struct LocalDateTime {
  int year = 1970;
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
  int utc_offset_seconds = 0;

  bool operator==(const LocalDateTime&) const = default;
};

// The local date and time of a moment, in the local time zone of that moment.
LocalDateTime local_date_time(std::time_t unix_seconds);
LocalDateTime local_date_time_now();

// Expands "${game}" and "${time:<format>}" and cleans the result; never empty.
// Format tokens: YYYY YY MM M DD D HH H hh h mm m ss s; "[...]" is literal.
std::string render_name_template(std::string_view name_template, std::string_view game, const LocalDateTime& time);

// Drops control characters, replaces characters that file names cannot hold,
// trims white space and trailing dots and blanks, and caps the length so that
// " (N).mp4" still fits; "recording" when nothing is left.
std::string sanitize_file_name(std::string_view text);

// Longest name sanitize_file_name gives, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 200;

// "<folder>/<name>.mp4", else "<folder>/<name> (N).mp4" with N from 2: the
// first candidate where nothing exists (a folder or a dangling link counts as
// taken). Creates nothing and reserves nothing.
std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view name);

}  // namespace config

// Writes zip archives: each entry deflated (stored when that is no smaller),
// its name flagged as UTF-8, no ZIP64 (at most 65535 entries, each and the
// whole archive under 4 GiB).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace common {

struct ZipEntry {
  std::string name;  // UTF-8, "/" between folders
  std::string content;
};

// The local date and time the entries carry (zip keeps 1980 to 2107, to the
// even second).
struct ZipTime {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Writes the entries, in order, into a new archive at `archive`, replacing a
// file already there. On failure nothing is left at `archive`.
Status write_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries, const ZipTime& time);

}  // namespace common

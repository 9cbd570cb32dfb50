// The one way between UTF-8 text and file-system paths. On Windows a path
// built from a plain std::string is read in the ANSI code page and .string()
// gives UTF-8, so a Chinese folder name would not survive the round trip;
// these two never depend on the code page and never throw.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// Invalid UTF-8 becomes U+FFFD on Windows; on Linux the bytes are kept.
std::filesystem::path path_from_utf8(std::string_view utf8);

// On Windows an unpaired surrogate in the path becomes U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

// The text only when the path is exactly UTF-8 (Linux: valid UTF-8 bytes;
// Windows: no unpaired surrogate), so that the text names the same file.
std::optional<std::string> path_to_utf8_exact(const std::filesystem::path& path);

}  // namespace common

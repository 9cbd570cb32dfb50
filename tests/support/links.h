// Symbolic links for tests, made the same way on Linux and under Wine. No
// <windows.h> here: files that include libobs's headers use it too.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace test_support {

// Makes `link` a symbolic link to `target` (both full paths); the reason when
// it could not be made. Under Wine 8 no Windows call makes a link: the Unix
// `ln` is started from the prefix and waited for, and Windows then sees the
// link as a reparse point.
std::optional<std::string> make_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

// Whether the system itself sees a link at `path`: Linux lstat; Windows the
// reparse attribute (0x400) GetFileAttributesW reports for the name.
bool system_sees_link(const std::filesystem::path& path);

}  // namespace test_support

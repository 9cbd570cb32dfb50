// The text of a failed system call: the system's message and the decimal
// error code in parentheses, as file errors are shown everywhere.
#pragma once

#include <cstring>
#include <string>

#include <fmt/format.h>

namespace platform {

inline std::string errno_text(int code) { return fmt::format("{} ({})", std::strerror(code), code); }

}  // namespace platform

// Error codes as text for logs, notices and replies: the one place a
// std::error_code becomes words. On Windows libstdc++'s system_category()
// message comes from FormatMessageA, in the ANSI code page (GBK on a Chinese
// Windows), which the UTF-8 log and the pages would show garbled; the
// system's codes are looked up with FormatMessageW here instead.
#pragma once

#include <string>
#include <system_error>

namespace common {

// The code's message in UTF-8, without a trailing line break.
std::string error_message(const std::error_code& error);

#ifdef _WIN32
// The system's message for a Windows error code, UTF-8, without its line
// break; empty when the system has none.
std::string windows_system_message(unsigned long code);
#endif

}  // namespace common

// Text for the wide-character Windows calls. Every text handed to one goes
// through to_wide; every text read from one through from_wide.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::win32 {

// The UTF-16 form; c_str() gives the NUL-terminated units Windows expects.
std::wstring to_wide(std::string_view utf8);

// A path in Windows's own form, every "/" a backslash: Explorer, the shell's file
// operation, its parsing of names and the loader's search of a library's
// folder take only the backslash as a separator. Settings keep the path as typed; only
// what is handed to such a call is converted.
std::wstring to_windows_path(std::string_view utf8_path);

// An unpaired surrogate becomes U+FFFD.
std::string from_wide(std::wstring_view utf16);

// None when the text holds an unpaired surrogate.
std::optional<std::string> from_wide_strict(std::wstring_view utf16);

// A fixed buffer the system filled: the units up to the first NUL, all of
// them when there is none.
std::string from_wide_buffer(const wchar_t* buffer, std::size_t capacity);

}  // namespace platform::win32

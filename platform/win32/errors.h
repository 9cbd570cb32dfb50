// Error texts of Windows calls.
#pragma once

#include <windows.h>

#include <string>
#include <system_error>

namespace platform::win32 {

// The error's message (the description the failing COM call recorded, else
// the system's message for the code), a blank and the code as "(0x8007000E)";
// the code alone when there is no message.
std::string windows_error_text(HRESULT code);

// windows_error_text of the thread's last error as an HRESULT.
std::string last_error_text();

// A failed file operation: the system's message and the decimal code, as
// "Access is denied. (5)".
std::string file_error_text(DWORD code);

// A Windows error code as a std::error_code: its message is the system's, and
// it compares equal to the std::errc it means (ERROR_FILE_EXISTS and
// ERROR_ALREADY_EXISTS to file_exists, ...).
std::error_code file_error(DWORD code);
std::error_code last_file_error();

}  // namespace platform::win32

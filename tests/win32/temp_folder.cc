/*
 * Creates a new folder in the system temporary directory, named from the process id and a counter
 * shared by every instance, and deletes it with all its contents when destroyed, ignoring errors.
 */
#include "temp_folder.h"

#include <windows.h>

#include <atomic>
#include <string>
#include <system_error>

namespace win32_test {

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  path_ = std::filesystem::temp_directory_path() /
          (L"ravlo-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++));
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace win32_test

// The Win32 tests' entry. Started with --child-wait the program is the
// process the snapshot test looks for: it waits until it is ended.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>

int main(int argc, char** argv) {
  int wide_count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
  const bool child = wide != nullptr && wide_count == 2 && std::wcscmp(wide[1], L"--child-wait") == 0;
  if (wide != nullptr) LocalFree(wide);
  if (child) {
    Sleep(120'000);
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// The Win32 tests' entry. Started with --child-wait the program is the
// process the snapshot test looks for: it waits until it is ended. Started
// with --child-args <text> it ends with 0 when it reads <text> back as
// "视频 😀" through platform::program_arguments, else 1. Started with
// --child-env <name> <text> it ends with 0 when the environment variable
// <name> it inherited reads back as <text>, else 1.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>

#include "platform/platform.h"

int main(int argc, char** argv) {
  int wide_count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
  const bool child = wide != nullptr && wide_count == 2 && std::wcscmp(wide[1], L"--child-wait") == 0;
  const bool args_child = wide != nullptr && wide_count == 3 && std::wcscmp(wide[1], L"--child-args") == 0;
  const bool env_child = wide != nullptr && wide_count == 4 && std::wcscmp(wide[1], L"--child-env") == 0;
  if (wide != nullptr) LocalFree(wide);
  if (child) {
    Sleep(120'000);
    return 0;
  }
  if (args_child) {
    const auto args = platform::program_arguments(argc, argv);
    return args.size() == 3 && args[2] == "视频 😀" ? 0 : 1;
  }
  if (env_child) {
    const auto args = platform::program_arguments(argc, argv);
    return args.size() == 4 && platform::environment_text(args[2]) == args[3] ? 0 : 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

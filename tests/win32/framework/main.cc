// The framework tests' entry. Started as
//   <exe> --hand-over <identifier> <wait ms> <arguments...>
// the program is a later launch of an instance: it claims the identifier and
// ends with 0 when it handed over, 1 when nobody took it, 2 when it found no
// running instance, 3 on an error. Started as
//   <exe> --crash <log file>   or   <exe> --abort <log file>
// it installs the fatal handlers with the file as its crash log and crashes
// on a null pointer, or aborts. Copied to explorer.exe (the Explorer test), it
// leaves "planted-explorer-ran" beside itself and ends.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "framework/win32/single_instance.h"
#include "common/path_text.h"
#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace {

int hand_over(const std::vector<std::string>& args) {
  using framework::win32::SingleInstance;
  const std::string identifier = args.at(2);
  const auto wait = std::chrono::milliseconds(std::stoi(args.at(3)));
  std::error_code error;
  framework::HandOver mine{args, common::path_to_utf8(std::filesystem::current_path(error))};
  auto claimed = SingleInstance::claim(identifier, mine, nullptr, wait);
  if (!claimed.ok()) return 3;
  switch (claimed.value()->role()) {
    case SingleInstance::Role::HandedOver: return 0;
    case SingleInstance::Role::HandOverFailed: return 1;
    case SingleInstance::Role::First: return 2;
  }
  return 3;
}

// A crash's report goes to the crash log, never through the panic hook.
[[noreturn]] void crash(const std::string& how, const std::string& log_file) {
  framework::install_fatal_handlers();
  framework::set_panic_hook([](const std::string&) { std::_Exit(4); });
  framework::set_crash_log(common::path_from_utf8(log_file), "ravlo", "panic: ");
  if (how == "--abort") std::abort();
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  std::abort();
}

bool planted_as_explorer() {
  const auto own = platform::executable_path();
  if (!own || _wcsicmp(own->filename().wstring().c_str(), L"explorer.exe") != 0) return false;
  std::ofstream(own->parent_path() / L"planted-explorer-ran") << "ran";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (planted_as_explorer()) return 0;
  int wide_count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
  std::vector<std::string> args;
  for (int i = 0; wide != nullptr && i < wide_count; ++i) args.push_back(platform::win32::from_wide(wide[i]));
  if (wide != nullptr) LocalFree(wide);
  if (args.size() >= 4 && args[1] == "--hand-over") return hand_over(args);
  if (args.size() == 3 && (args[1] == "--crash" || args[1] == "--abort")) crash(args[1], args[2]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

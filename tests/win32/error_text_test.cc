// System error texts as a Chinese Windows gives them reach the UTF-8 log,
// notices and replies as UTF-8. CMake runs this program under
// LC_ALL=zh_CN.UTF-8: Wine then has Chinese system messages and code page 936,
// in which the ANSI texts are GBK.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "common/error_text.h"
#include "platform/files.h"
#include "platform/win32/errors.h"

namespace {

// The system's text for the code, read wide and made UTF-8 here.
std::wstring wide_system_text(DWORD code) {
  wchar_t buffer[1024] = {};
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      buffer, 1024, nullptr);
  std::wstring text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return text;
}

std::string utf8_of(const std::wstring& wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

bool has_chinese(const std::wstring& text) {
  for (wchar_t c : text) {
    if (c >= 0x4E00 && c <= 0x9FFF) return true;
  }
  return false;
}

TEST(ErrorText, AChineseSystemMessageArrivesAsUtf8) {
  ASSERT_EQ(GetACP(), 936u) << "not in code page 936: is the zh_CN.UTF-8 locale there (scripts/install-deps.sh)?";
  const std::wstring wide = wide_system_text(ERROR_PATH_NOT_FOUND);
  ASSERT_TRUE(has_chinese(wide)) << "Wine gave no Chinese text for the code";
  const std::string expected = utf8_of(wide);

  // libstdc++'s own category and ours for file operations.
  for (const std::error_code& code :
       {std::error_code(ERROR_PATH_NOT_FOUND, std::system_category()), platform::win32::file_error(ERROR_PATH_NOT_FOUND)}) {
    EXPECT_EQ(common::error_message(code), expected) << code.category().name();
    EXPECT_EQ(platform::file_error_text(code), expected + " (3)") << code.category().name();
  }
}

}  // namespace

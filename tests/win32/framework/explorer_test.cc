// The arguments Explorer gets for a folder and for a selected file.
#include <gtest/gtest.h>

#include "framework/win32/explorer.h"

namespace {

using framework::win32::explorer_folder_arguments;
using framework::win32::explorer_select_arguments;

TEST(Win32Explorer, FolderAndSelectArgumentsStayOneArgument) {
  struct Case {
    std::string path;
    std::wstring folder;  // empty: refused
    std::wstring select;
  };
  const Case cases[] = {
      {"D:\\Videos\\Ravlo", L"D:\\Videos\\Ravlo", L"\"/select,D:\\Videos\\Ravlo\""},
      {"D:\\My Videos\\录像\\", L"\"D:\\My Videos\\录像\"", L"\"/select,D:\\My Videos\\录像\""},
      {"C:\\", L"C:\\", L"\"/select,C:\\\""},
      {"\\\\server\\share\\videos\\\\", L"\\\\server\\share\\videos", L"\"/select,\\\\server\\share\\videos\""},
      {"D:\\x\" /select,\"C:\\Windows", L"", L""},
      {"", L"", L""},
  };
  for (const auto& c : cases) {
    auto folder = explorer_folder_arguments(c.path);
    auto select = explorer_select_arguments(c.path);
    if (c.folder.empty()) {
      EXPECT_FALSE(folder.ok()) << c.path;
      EXPECT_FALSE(select.ok()) << c.path;
      continue;
    }
    ASSERT_TRUE(folder.ok()) << c.path;
    ASSERT_TRUE(select.ok()) << c.path;
    EXPECT_EQ(folder.value(), c.folder) << c.path;
    EXPECT_EQ(select.value(), c.select) << c.path;
  }
}

}  // namespace

// Work-folder locks on Windows: held against every other open, handed to a
// child only while marked, and gone with the last process that holds one.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// This test program started again with --child-wait, inheriting the handles
// marked inheritable.
class WaitingChild {
 public:
  WaitingChild() {
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(exe) + L"\" --child-wait";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    started_ = CreateProcessW(exe, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info_);
  }
  ~WaitingChild() { end(); }
  WaitingChild(const WaitingChild&) = delete;
  WaitingChild& operator=(const WaitingChild&) = delete;

  bool started() const { return started_ != FALSE; }
  void end() {
    if (!started_) return;
    TerminateProcess(info_.hProcess, 0);
    WaitForSingleObject(info_.hProcess, 30'000);
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
    started_ = FALSE;
  }

 private:
  PROCESS_INFORMATION info_{};
  BOOL started_ = FALSE;
};

TEST(FolderLock, IsHeldAgainstEveryOtherOpenUntilDropped) {
  win32_test::TempFolder temp;
  const fs::path folder = temp.path() / common::path_from_utf8("1700000000 录制");
  fs::create_directories(folder);
  EXPECT_FALSE(platform::FolderLock::held_elsewhere(folder));
  {
    auto lock = platform::FolderLock::acquire(folder);
    ASSERT_TRUE(lock.ok()) << lock.error();
    EXPECT_TRUE(lock->held());
    EXPECT_TRUE(platform::FolderLock::held_elsewhere(folder));
    auto second = platform::FolderLock::acquire(folder);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "已被另一个进程占用");

    platform::FolderLock moved = std::move(lock).value();
    EXPECT_TRUE(platform::FolderLock::held_elsewhere(folder));
    // Which is why a recording lets go of its lock before its folder goes.
    std::error_code error;
    fs::remove_all(folder, error);
    EXPECT_TRUE(error);
    EXPECT_TRUE(fs::exists(folder));
  }
  EXPECT_FALSE(platform::FolderLock::held_elsewhere(folder));
  // Nothing is left behind: the folder empties and goes as the recording's would.
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(platform::FolderLock::acquire(folder).ok());
}

TEST(FolderLock, AMissingFolderIsAnErrorAndNotLocked) {
  win32_test::TempFolder temp;
  const fs::path folder = temp.path() / "gone";
  auto lock = platform::FolderLock::acquire(folder);
  ASSERT_FALSE(lock.ok());
  EXPECT_NE(lock.error(), "已被另一个进程占用");
  EXPECT_FALSE(lock.error().empty());
  EXPECT_FALSE(platform::FolderLock::held_elsewhere(folder));
}

// The muxer is meant to keep the folder locked after we are gone; any other
// process started later must not.
TEST(FolderLock, OnlyAChildStartedWhileMarkedKeepsItLocked) {
  struct Case {
    const char* what;
    bool mark;
    bool sweep_before_start;
    bool held_by_child;
  };
  for (const Case& c : {Case{"marked", true, false, true}, Case{"mark swept", true, true, false},
                        Case{"never marked", false, false, false}}) {
    SCOPED_TRACE(c.what);
    win32_test::TempFolder temp;
    auto lock = platform::FolderLock::acquire(temp.path());
    ASSERT_TRUE(lock.ok()) << lock.error();
    if (c.mark) lock->let_next_child_inherit();
    if (c.sweep_before_start) platform::close_on_exec_all_descriptors();
    WaitingChild child;
    ASSERT_TRUE(child.started());
    platform::close_on_exec_all_descriptors();

    lock = common::error("dropped");
    EXPECT_EQ(platform::FolderLock::held_elsewhere(temp.path()), c.held_by_child);
    child.end();
    EXPECT_FALSE(platform::FolderLock::held_elsewhere(temp.path()));
  }
}

// Ending a helper is not built on Windows: a locked folder at start is
// left for a later start, without an error for every such folder.
TEST(FolderLock, AtStartALockedFolderIsLeftAlone) {
  win32_test::TempFolder temp;
  auto lock = platform::FolderLock::acquire(temp.path());
  ASSERT_TRUE(lock.ok()) << lock.error();
  const auto freed = platform::free_orphaned_work_folder(temp.path(), platform::OrphanWatch{});
  ASSERT_TRUE(freed.ok()) << freed.error();
  EXPECT_FALSE(freed.value());
  EXPECT_TRUE(platform::FolderLock::held_elsewhere(temp.path()));
}

}  // namespace

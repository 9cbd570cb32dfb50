// The work folder's lock when the system cannot lock at all: only a lock
// held by another process means "in use".
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/linux/lock_call.h"
#include "platform/platform.h"
#include "support/log_capture.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

int failing_errno = 0;

int failing_lock(int, int) {
  errno = failing_errno;
  return -1;
}

TEST(FolderLockTest, OnlyALockHeldElsewhereRefusesTheRecording) {
  test_support::TempFolder temp{"ravlo-folder-lock"};
  const struct {
    int error;
    bool refused;  // "已被另一个进程占用": another recording holds the folder
  } cases[] = {{EWOULDBLOCK, true}, {ENOLCK, false}, {EIO, false}, {EINTR, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    test_support::LogCapture logs;
    failing_errno = c.error;
    const auto previous = platform::set_lock_call(&failing_lock);
    auto lock = platform::FolderLock::acquire(temp.path());
    const bool elsewhere = platform::FolderLock::held_elsewhere(temp.path());
    platform::set_lock_call(previous);
    EXPECT_EQ(elsewhere, c.refused);
    if (c.refused) {
      ASSERT_FALSE(lock.ok());
      EXPECT_EQ(lock.error(), "已被另一个进程占用");
      continue;
    }
    ASSERT_TRUE(lock.ok()) << lock.error();
    EXPECT_FALSE(lock.value().held()) << "recorded without the lock";
    // Still held open: the helper inherits it, and it follows the folder.
    EXPECT_EQ(lock.value().place().kind, platform::FolderPlace::Kind::At);
    const auto records = logs.records();
    const bool told = std::any_of(records.begin(), records.end(), [&](const auto& record) {
      return record.level == common::LogLevel::Warn &&
             record.message.find(std::strerror(c.error)) != std::string::npos;
    });
    EXPECT_TRUE(told) << "the lock error is logged with its text";
  }
}

}  // namespace

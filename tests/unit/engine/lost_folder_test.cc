// The save folder renamed, deleted or replaced by a file while it is recorded
// into: the recording stops, the notice names the cause, and the file is never
// taken for nothing recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "platform/files.h"
#include "unit/engine/recorder_fixture.h"

namespace recorder::engine::testing {
namespace {

constexpr const char* kLowDisk = "硬盘空间不足 1GB，已停止录制并保存已录部分";

std::string cause_text(std::errc cause) { return platform::file_error_text(std::make_error_code(cause)); }

TEST_F(RecorderTest, ASaveFolderTakenAwayIsNamedAndItsRecordingKept) {
  struct Case {
    const char* name;
    // Takes the save folder away; `work_folder` becomes where it went (empty: gone).
    std::function<void(const fs::path& out_dir, fs::path& work_folder)> take_away;
    FolderPlace::Kind descriptor;  // what the lock's descriptor can say
    std::errc cause;
    bool saved_at_once;  // its new place is known: saved from there at once
  };
  auto rename_away = [](const fs::path& out_dir, fs::path& work_folder) {
    const fs::path moved = out_dir.parent_path() / (common::path_to_utf8(out_dir.filename()) + "-old");
    fs::rename(out_dir, moved);
    work_folder = moved / work_folder.lexically_relative(out_dir);
  };
  const std::vector<Case> cases = {
      {"renamed", rename_away, FolderPlace::Kind::At, std::errc::no_such_file_or_directory, true},
      {"renamed, the system cannot tell where", rename_away, FolderPlace::Kind::Unknown,
       std::errc::no_such_file_or_directory, false},
      {"replaced by a file",
       [&](const fs::path& out_dir, fs::path& work_folder) {
         rename_away(out_dir, work_folder);
         std::ofstream(out_dir) << "a file now";
       },
       FolderPlace::Kind::At, std::errc::not_a_directory, true},
      {"deleted",
       [](const fs::path& out_dir, fs::path& work_folder) {
         fs::remove_all(out_dir);
         work_folder.clear();
       },
       FolderPlace::Kind::Deleted, std::errc::no_such_file_or_directory, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quit_apex();
    shell = FakeShell{};
    shell.config.games = {{"Apex", {"r5apex.exe"}, true, std::nullopt}};
    shell.config.out_dir = root / c.name / "Ravlo";
    shell.config.name_template = "${game}";
    platform.free_bytes = 100ull << 30;
    recorder = std::make_unique<Recorder>(Ports{clock, inbox, platform, capture, shell, &media});
    start_apex();
    const fs::path was = recorder->session()->session_dir;

    fs::path now = was;
    c.take_away(shell.config.out_dir, now);
    capture.output().folder_place = {c.descriptor, c.descriptor == FolderPlace::Kind::At ? now : fs::path()};
    platform.free_bytes = 0;  // the free-space reading of a missing folder fails
    pass();

    ASSERT_FALSE(recorder->session().has_value());
    EXPECT_EQ(shell.statuses.back(), RecordingStatus::idle());
    EXPECT_FALSE(notified(kLowDisk));
#ifdef _WIN32
    // Windows may reach a file in place of a folder as a missing path.
    const bool exact_cause = c.cause != std::errc::not_a_directory;
#else
    const bool exact_cause = true;
#endif
    if (exact_cause) {
      EXPECT_TRUE(notified("保存目录不可用，已停止录制：" + cause_text(c.cause)));
    } else {
      EXPECT_TRUE(std::any_of(shell.notifications.begin(), shell.notifications.end(),
                              [](const std::string& text) { return text.starts_with("保存目录不可用，已停止录制："); }));
    }
    if (c.descriptor == FolderPlace::Kind::Deleted) {
      EXPECT_TRUE(shell.config.pending.empty());
      EXPECT_TRUE(notified("工作文件夹在录制中被删除，录像未能保存：" + common::path_to_utf8(was / "rec.mp4")));
      EXPECT_FALSE(shell.config.recording.has_value());
      continue;
    }
    if (c.saved_at_once) {
      // Into the save folder that now holds it, as the next start would, so
      // that the next recording's marker cannot make it forgotten.
      const fs::path file = now.parent_path().parent_path() / "Apex.mp4";
      EXPECT_EQ(fs::file_size(file), 4096u);
      EXPECT_FALSE(fs::exists(now));
      EXPECT_EQ(shell.config.pending, std::vector<fs::path>{file});
      EXPECT_EQ(shell.save_window_shown, 1);
      EXPECT_TRUE(notified("录制中文件夹被移走，录像已保存到 " + common::path_to_utf8(file)));
      EXPECT_FALSE(shell.config.recording.has_value());
      continue;
    }
    // Where it went is unknown: it stays untouched for the next start.
    EXPECT_TRUE(shell.config.pending.empty());
    EXPECT_EQ(shell.save_window_shown, 0);
    EXPECT_EQ(fs::file_size(now / "rec.mp4"), 4096u);
    EXPECT_TRUE(notified("保存录像失败，原始文件在 " + common::path_to_utf8(was / "rec.mp4")));
    ASSERT_TRUE(shell.config.recording.has_value());
    EXPECT_EQ(*shell.config.recording, was);
  }
}

TEST_F(RecorderTest, AWorkFolderRenamedWhileTheSaveWindowAsksIsNotSavedFromThere) {
  reach_waiting_choice();
  const fs::path was = recorder->session()->session_dir;
  const fs::path now = work_root() / "moved";
  fs::rename(was, now);
  capture.output().folder_place = {FolderPlace::Kind::At, now};

  ReplyProbe probe;
  send_choice(ChoiceDecision::save("Typed"), &probe);
  pass();

  EXPECT_FALSE(recorder->session().has_value());
  EXPECT_EQ(answer_text(probe), "保存录像失败，原始文件在 " + common::path_to_utf8(now / "rec.mp4"));
  EXPECT_FALSE(fs::exists(saved("Typed")));
  EXPECT_EQ(fs::file_size(now / "rec.mp4"), 4096u);
  EXPECT_EQ(shell.config.recording, now);
}

}  // namespace
}  // namespace recorder::engine::testing

// The save folder renamed, deleted or replaced by a file while it is recorded
// into: the recording stops, the notice names the cause, and the file is never
// taken for nothing recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "common/path_text.h"
#include "platform/files.h"
#include "support/links.h"
#include "unit/engine/pinned_file.h"
#include "unit/engine/recorder_fixture.h"

namespace recorder::engine::testing {
namespace {

constexpr const char* kLowDisk = "硬盘空间不足 1GB，已停止录制并保存已录部分";

std::string cause_text(std::errc cause) { return platform::file_error_text(std::make_error_code(cause)); }

// A fresh recorder, with real disk readings off, recording Apex into `out_dir`.
class LostFolderTest : public RecorderTest {
 protected:
  void record_apex_into(const fs::path& out_dir, bool continue_after_exit = false) {
    quit_apex();
    platform.real_disk_reading = false;
    fresh_recorder(out_dir);
    shell.config.continue_after_exit = continue_after_exit;
    start_apex();
  }
};

TEST_F(LostFolderTest, ASaveFolderTakenAwayIsNamedAndItsRecordingKept) {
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
    record_apex_into(root / c.name / "Ravlo");
    const fs::path was = recorder->session()->session_dir;

    fs::path now = was;
    c.take_away(shell.config.out_dir, now);
    capture.output().folder_place = {c.descriptor, c.descriptor == FolderPlace::Kind::At ? now : fs::path()};
    platform.real_disk_reading = true;  // the system's reading of the folder now fails
    pass();

    ASSERT_FALSE(recorder->session().has_value());
    EXPECT_EQ(shell.statuses.back(), RecordingStatus::idle());
    EXPECT_FALSE(notified(kLowDisk));
#ifdef _WIN32
    // Windows words its causes its own way ("The system cannot find the path specified. (3)").
    const bool exact_cause = false;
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

// The tray's skip deletes the recording where its folder is now. Where that
// is unknown, or the deletion fails, the marker names the folder's place for
// a later start and the user is told.
TEST_F(LostFolderTest, TheTraySkipDeletesTheRecordingWhereItsFolderIsNow) {
  struct Case {
    const char* name;
    bool renamed;                 // the save folder renamed while recorded into
    FolderPlace::Kind descriptor;  // what the lock's descriptor can say
    bool pinned;                  // its rec.mp4 cannot be deleted
  };
  const Case cases[] = {
      {"renamed", true, FolderPlace::Kind::At, false},
      {"renamed, the system cannot tell where", true, FolderPlace::Kind::Unknown, false},
      // Last: a file system that cannot pin a file skips the rest.
      {"renamed, the deletion fails", true, FolderPlace::Kind::At, true},
      {"in place, the deletion fails", false, FolderPlace::Kind::At, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record_apex_into(root / c.name / "Ravlo");
    const fs::path was = recorder->session()->session_dir;
    ASSERT_EQ(shell.config.recording, was);
    shell.notifications.clear();

    fs::path now = was;
    if (c.renamed) {
      const fs::path renamed = shell.config.out_dir.parent_path() / "Renamed";
      fs::rename(shell.config.out_dir, renamed);
      now = renamed / was.lexically_relative(shell.config.out_dir);
    }
    capture.output().folder_place = {c.descriptor, c.descriptor == FolderPlace::Kind::At ? now : fs::path()};
    {
      std::optional<PinnedFile> pin;
      if (c.pinned) {
        pin.emplace(now / "rec.mp4");
        if (!pin->pinned()) GTEST_SKIP() << "this file system cannot keep root from deleting a file";
      }
      inbox.queue.push_back(TraySkip{});
      pass();
    }

    ASSERT_FALSE(recorder->session().has_value());
    EXPECT_EQ(shell.statuses.back(), RecordingStatus::idle());
    EXPECT_TRUE(shell.config.pending.empty());
    EXPECT_FALSE(fs::exists(now.parent_path().parent_path() / "Apex.mp4"));
    auto told = [&](const std::string& start) {
      return std::any_of(shell.notifications.begin(), shell.notifications.end(),
                         [&](const std::string& text) { return text.starts_with(start); });
    };
    if (c.descriptor == FolderPlace::Kind::Unknown) {
      EXPECT_EQ(fs::file_size(now / "rec.mp4"), 4096u);
      EXPECT_EQ(shell.config.recording, was) << "where it was is all there is to go by";
      EXPECT_TRUE(told("删除录像失败，工作文件夹在录制中已不在原处：" + common::path_to_utf8(was / "rec.mp4")))
          << ::testing::PrintToString(shell.notifications);
      continue;
    }
    if (c.pinned) {
      EXPECT_EQ(fs::file_size(now / "rec.mp4"), 4096u);
      EXPECT_EQ(shell.config.recording, now);
      EXPECT_TRUE(told("删除录像失败，原始文件在 " + common::path_to_utf8(now / "rec.mp4") + "："))
          << ::testing::PrintToString(shell.notifications);
      continue;
    }
    EXPECT_FALSE(fs::exists(now));
    EXPECT_FALSE(shell.config.recording.has_value());
    EXPECT_TRUE(shell.notifications.empty()) << ::testing::PrintToString(shell.notifications);
  }
}

// A link put in the work folder's place leads to someone else's files. Where
// the system cannot tell where the folder went, saving or discarding the
// recording leaves those files, and the link, as they are.
TEST_F(LostFolderTest, ALinkInTheWorkFoldersPlaceIsNeverTakenForIt) {
  struct Case {
    const char* name;
    std::optional<ChoiceDecision> decision;  // the save window's answer; none: the tray's save
  };
  const std::vector<Case> cases = {
      {"the tray's save", std::nullopt},
      {"the save window's save", ChoiceDecision::save("Typed")},
      {"the save window's discard", ChoiceDecision::discard()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record_apex_into(root / c.name / "Ravlo", c.decision.has_value());
    if (c.decision) {
      quit_apex();
      pass();
      ASSERT_TRUE(std::holds_alternative<PhaseWaitingChoice>(recorder->session()->phase));
    }
    const fs::path was = recorder->session()->session_dir;
    const fs::path photos = root / c.name / "Photos";
    fs::create_directories(photos);
    std::ofstream(photos / "rec.mp4", std::ios::binary) << std::string(8192, 'p');
    std::ofstream(photos / "holiday.jpg", std::ios::binary) << "photo bytes";
    const std::map<std::string, std::string> before = tree_of(photos);
    const fs::path moved = was.parent_path() / "moved";
    fs::rename(was, moved);
    const auto failure = test_support::make_symlink(photos, was);
    ASSERT_FALSE(failure.has_value()) << *failure;
    ASSERT_TRUE(test_support::system_sees_link(was));
    capture.output().folder_place = {FolderPlace::Kind::Unknown, fs::path()};

    ReplyProbe probe;
    if (c.decision) {
      send_choice(*c.decision, &probe);
    } else {
      inbox.queue.push_back(TraySave{});
    }
    pass();

    ASSERT_FALSE(recorder->session().has_value());
    EXPECT_EQ(tree_of(photos), before);
    EXPECT_TRUE(test_support::system_sees_link(was));
    EXPECT_TRUE(shell.config.pending.empty());
    EXPECT_EQ(fs::file_size(moved / "rec.mp4"), 4096u);
    const std::string text = "保存录像失败，原始文件在 " + common::path_to_utf8(was / "rec.mp4");
    EXPECT_TRUE(notified(text)) << ::testing::PrintToString(shell.notifications);
    if (c.decision) {
      EXPECT_EQ(answer_text(probe), text);
    }
    EXPECT_EQ(shell.config.recording, was) << "where it was is all there is to go by";
  }
}

// Whatever makes the free-space reading fail, the user is told that cause,
// never that the disk is full; the guard does what it does for a full disk.
TEST_F(RecorderTest, AFailedFreeSpaceReadingIsToldByItsCause) {
  const std::errc causes[] = {std::errc::no_such_file_or_directory, std::errc::not_a_directory,
                              std::errc::too_many_symbolic_link_levels, std::errc::permission_denied,
                              std::errc::io_error, std::errc::not_connected};
  for (const bool at_start : {true, false}) {
    for (const std::errc cause : causes) {
      SCOPED_TRACE(cause_text(cause) + (at_start ? " at the start" : " while recording"));
      quit_apex();
      platform.disk_error.reset();
      fresh_recorder(root / cause_text(cause) / (at_start ? "start" : "stop"));

      if (at_start) {
        platform.disk_error = cause;
        launch_apex();
        passes(3);
        EXPECT_FALSE(recorder->session().has_value());
        EXPECT_EQ(shell.notifications, std::vector<std::string>{"保存目录不可用，本次不录制 Apex：" + cause_text(cause)});
        EXPECT_EQ(recorder->ignored_games(), std::set<std::string>{"Apex"});
        EXPECT_FALSE(fs::exists(shell.config.out_dir / kWorkRootName));
        continue;
      }
      start_apex();
      platform.disk_error = cause;
      pass();
      EXPECT_FALSE(recorder->session().has_value());
      EXPECT_TRUE(notified("保存目录不可用，已停止录制：" + cause_text(cause)));
      EXPECT_FALSE(notified(kLowDisk));
      // Saved as at a low-disk stop.
      EXPECT_TRUE(fs::exists(shell.config.out_dir / "Apex.mp4"));
      EXPECT_EQ(recorder->ignored_games(), std::set<std::string>{"Apex"});
    }
  }
  platform.disk_error.reset();
}

#ifndef _WIN32
// The same through the system's own reading: a save folder that is a link to
// itself, at the start and while it is recorded into.
TEST_F(RecorderTest, ASaveFolderLinkedToItselfIsNotALowDisk) {
  const std::string loop_text = cause_text(std::errc::too_many_symbolic_link_levels);
  platform.real_disk_reading = true;
  fs::create_directories(out_dir.parent_path());
  fs::create_symlink(out_dir.filename(), out_dir);
  launch_apex();
  passes(2);
  EXPECT_FALSE(recorder->session().has_value());
  EXPECT_EQ(shell.notifications, std::vector<std::string>{"保存目录不可用，本次不录制 Apex：" + loop_text});

  quit_apex();
  pass();
  fs::remove(out_dir);
  platform.real_disk_reading = false;
  shell.notifications.clear();
  start_apex();
  fs::rename(out_dir, root / "Videos" / "moved");
  fs::create_symlink(out_dir.filename(), out_dir);
  platform.real_disk_reading = true;
  pass();
  EXPECT_FALSE(recorder->session().has_value());
  EXPECT_TRUE(notified("保存目录不可用，已停止录制：" + loop_text));
  EXPECT_FALSE(notified(kLowDisk));
}
#endif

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

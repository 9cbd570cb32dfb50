// Work folders on a real temporary file system: saving, naming, discarding,
// deleting and recovering recordings.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "common/path_text.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "recorder/engine/files.h"
#include "support/links.h"
#include "unit/engine/pinned_file.h"
#include "unit/engine/recorder_fixture.h"

namespace recorder::engine::testing {
namespace {

class RecordingFilesTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, and files is declared after shell, platform and media,
  // so all three exist when it takes them. UTC makes the expected names fixed: start 1735823045 is
  // 47045 s past 2025-01-02 00:00, so it prints as 13-04-05.
  RecordingFilesTest() : files(shell, platform, &media) {
    use_utc_time_zone();
    root = temp.path();
    // The save folder lies inside the temporary folder, so every save, recycle and recovery stays
    // within the test's own tree.
    out_dir = root / "Videos" / "Ravlo";
    shell.config.out_dir = out_dir;
    // This matches work_folder's default tpl.txt, so a folder that keeps or drops its tpl.txt
    // names its file the same way unless a test changes this.
    shell.config.name_template = "${game}_${time:YYYY-MM-DD HH:mm:ss}";
  }

  // A work folder as a recording leaves it.
  fs::path work_folder(const std::string& name, std::optional<std::uintmax_t> rec_bytes,
                       std::optional<std::string> tpl = "${game}_${time:YYYY-MM-DD HH:mm:ss}",
                       std::optional<std::string> game = "Apex", fs::path base = {}) {
    // Work folders live in ".ravlo-tmp" under the given base, or under the save folder when base
    // is empty. The name is passed through unchanged, so tests can plant names that recovery must
    // refuse.
    const fs::path dir = (base.empty() ? out_dir : base) / ".ravlo-tmp" / name;
    fs::create_directories(dir);
    // With no byte count no rec.mp4 is written, which leaves the name free for a FIFO or a link,
    // or tests a folder with no recording at all.
    if (rec_bytes) std::ofstream(dir / "rec.mp4", std::ios::binary) << std::string(*rec_bytes, 'v');
    // Leaving tpl.txt or game.txt out, by passing nullopt, makes the code fall back to the current
    // template or the default game name.
    if (tpl) std::ofstream(dir / "tpl.txt", std::ios::binary) << *tpl;
    if (game) std::ofstream(dir / "game.txt", std::ios::binary) << *game;
    return dir;
  }

  bool notified(const std::string& text) const {
    // Notifications are compared as whole strings, so the path inside a message must match
    // exactly.
    return std::find(shell.notifications.begin(), shell.notifications.end(), text) != shell.notifications.end();
  }

  // The file a save made; none when it made none or failed.
  static std::optional<fs::path> saved_file(const common::Result<std::optional<fs::path>>& saved) {
    // An error and a successful call that made no file both collapse to nullopt, so ASSERT_TRUE on
    // the result checks both at once.
    return saved.ok() ? saved.value() : std::nullopt;
  }

  // Declared first, the temporary folder is destroyed last, after files and the fakes that may
  // still point into it.
  test_support::TempFolder temp{"ravlo-engine"};
  LogCapture logs;
  FakeShell shell;
  FakePlatform platform;
  FakeMediaCheck media;
  RecordingFiles files;
  fs::path root;
  fs::path out_dir;
};

TEST_F(RecordingFilesTest, TinyRecordingsAreDeletedNotSaved) {
  // The limit sits between 1023 and 1024 bytes. A missing rec.mp4, an empty one and 1023 bytes are
  // all deleted, and only 1024 bytes is saved.
  const std::pair<std::optional<std::uintmax_t>, bool> cases[] = {
      {std::nullopt, false}, {0, false}, {1023, false}, {1024, true}};
  for (const auto& [bytes, kept] : cases) {
    SCOPED_TRACE(bytes ? std::to_string(*bytes) : "missing");
    // Each round reuses the same folder name, because the round before removed its folder either
    // way. The "${game}" template makes the expected file Apex.mp4.
    const fs::path dir = work_folder(std::to_string(kStartSeconds), bytes, "${game}");
    const auto saved = files.save_with_template(dir, "Apex", kStartSeconds);
    ASSERT_TRUE(saved.ok()) << saved.error();
    // A deleted tiny recording is a success with no file, not an error.
    EXPECT_EQ(saved.value().has_value(), kept) << "a folder without a recording is none, not a failure";
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(fs::exists(out_dir / "Apex.mp4"), kept);
    // Removing the file gives each round a free Apex.mp4 name, so a save is never pushed to a
    // "(2)" name.
    fs::remove(out_dir / "Apex.mp4");
  }
  // Only the 1024-byte save becomes pending; deleted recordings add nothing and send no notice.
  EXPECT_EQ(shell.config.pending.size(), 1u);
  EXPECT_TRUE(shell.notifications.empty());
}

TEST_F(RecordingFilesTest, NamesFromTheTemplateAndStartTimeNeverOverwriting) {
  fs::create_directories(out_dir);
  // An unrelated "(2)" file already exists, so the counter has to step past it rather than stop at
  // the first gap.
  std::ofstream(out_dir / "Apex_2025-01-02 13-04-05 (2).mp4") << "older";
  const fs::path first = work_folder("1735823045", 2048);
  ASSERT_TRUE(saved_file(files.save_with_template(first, "Apex", kStartSeconds)));
  // The same folder name can be used again because the first save moved its folder out.
  const fs::path second = work_folder("1735823045", 4096);
  ASSERT_TRUE(saved_file(files.save_with_template(second, "Apex", kStartSeconds)));

  EXPECT_EQ(fs::file_size(out_dir / "Apex_2025-01-02 13-04-05.mp4"), 2048u);
  EXPECT_EQ(read_file(out_dir / "Apex_2025-01-02 13-04-05 (2).mp4"), "older");
  // The plain name is taken by the first save and "(2)" by the older file, so the second save
  // lands on "(3)" and nothing is overwritten.
  EXPECT_EQ(fs::file_size(out_dir / "Apex_2025-01-02 13-04-05 (3).mp4"), 4096u);
  // Both template saves are pending in the order they were saved, and each one shows the save
  // window once.
  EXPECT_EQ(shell.config.pending, (std::vector<fs::path>{out_dir / "Apex_2025-01-02 13-04-05.mp4",
                                                         out_dir / "Apex_2025-01-02 13-04-05 (3).mp4"}));
  EXPECT_EQ(shell.save_window_shown, 2);
  EXPECT_TRUE(logs.has("录像已保存：" + common::path_to_utf8(out_dir / "Apex_2025-01-02 13-04-05.mp4")));
}

// Without tpl.txt the template changed after recording ("${game} ${time:HH}h") is used, giving
// "Apex 13h". The folder still goes beside its own work root in old, and the save folder is never
// created.
TEST_F(RecordingFilesTest, TemplateFallbackAndTheSessionsOwnSaveFolder) {
  // No "tpl.txt": the current template; the file goes next to its work root
  // even though the settings name another save folder now.
  const fs::path old_out = root / "old";
  const fs::path dir = work_folder("1735823045", 2048, std::nullopt, "Apex", old_out);
  shell.config.name_template = "${game} ${time:HH}h";
  ASSERT_TRUE(saved_file(files.save_with_template(dir, "Apex", kStartSeconds)));
  EXPECT_TRUE(fs::exists(old_out / "Apex 13h.mp4"));
  EXPECT_FALSE(fs::exists(out_dir));
}

TEST_F(RecordingFilesTest, TypedNamesAreCleaned) {
  const fs::path dir = work_folder("1735823045", 2048);
  // A typed name with its last argument false saves under that name, not the template.
  ASSERT_TRUE(files.apply_save_choice(dir, "Apex", kStartSeconds, std::string("Boss: round 2"), false).ok());
  // The colon a file name cannot hold becomes '-': "Boss: round 2" turns into "Boss- round 2".
  EXPECT_TRUE(fs::exists(out_dir / "Boss- round 2.mp4"));
  EXPECT_FALSE(fs::exists(dir));
  // A save under a chosen name leaves nothing pending.
  EXPECT_TRUE(shell.config.pending.empty());
}

// A name typed in the save window gets the same word about a file the check
// calls broken as a save under the template.
TEST_F(RecordingFilesTest, ABrokenFileSavedUnderATypedNameIsSaidToBeBroken) {
  struct Case {
    MediaVerdict verdict;
    bool told;
  };
  // A Broken verdict gives a notice and no saved-log line. Playable gives the log line and no
  // notice. The size check shows that one message replaces the other.
  for (const Case& c : {Case{MediaVerdict::Broken, true}, Case{MediaVerdict::Playable, false}}) {
    SCOPED_TRACE(c.told ? "broken" : "playable");
    // Notices are cleared each round so the count only covers this round's save.
    shell.notifications.clear();
    media.verdict = c.verdict;
    const fs::path dir = work_folder("1735823045", 2048);
    ASSERT_TRUE(files.apply_save_choice(dir, "Apex", kStartSeconds, std::string("clip"), false).ok());
    const std::string file = common::path_to_utf8(out_dir / "clip.mp4");
    EXPECT_EQ(notified("录像可能已损坏：" + file), c.told);
    EXPECT_EQ(logs.has("录像已保存：" + file), !c.told);
    EXPECT_EQ(shell.notifications.size(), c.told ? 1u : 0u);
    // The file is removed so the second round can save under "clip.mp4" again instead of a
    // numbered name.
    fs::remove(out_dir / "clip.mp4");
  }
}

TEST_F(RecordingFilesTest, DiscardGoesToTheRecycleBinOrStaysPending) {
  const fs::path dir = work_folder("1735823045", 2048, "${game}");
  // Discarding (no name, last argument true) still moves the recording out under the template name
  // first, then hands that file to the recycle bin.
  ASSERT_TRUE(files.apply_save_choice(dir, "Apex", kStartSeconds, std::nullopt, true).ok());
  EXPECT_EQ(platform.recycled, std::vector<fs::path>{out_dir / "Apex.mp4"});
  EXPECT_TRUE(logs.has("录像已移入回收站：" + common::path_to_utf8(out_dir / "Apex.mp4")));

  // When the fake bin refuses, the error text is returned, the file stays where the save put it,
  // and it becomes pending.
  platform.recycle_ok = false;
  const fs::path again = work_folder("1735823045", 2048, "${game}");
  auto result = files.apply_save_choice(again, "Apex", kStartSeconds, std::nullopt, true);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "移到回收站失败");
  EXPECT_TRUE(fs::exists(out_dir / "Apex.mp4"));
  EXPECT_EQ(shell.config.pending, std::vector<fs::path>{out_dir / "Apex.mp4"});
  // The count covers both discards together.
  EXPECT_EQ(shell.save_window_shown, 1);
}

TEST_F(RecordingFilesTest, FailedDeletionIsReported) {
#ifdef _WIN32
  // The skip covers a platform that reports no error for this path.
  GTEST_SKIP() << "not yet on Windows: removing a path below a file reports no error there";
#endif
  fs::create_directories(root);
  // A regular file where a folder is expected makes the delete fail with ENOTDIR.
  std::ofstream(root / "plain") << "x";
  auto result = files.delete_session(root / "plain" / "1735823045");
  ASSERT_FALSE(result.ok());
  const std::string text = "删除录像失败，原始文件在 " +
                           common::path_to_utf8(root / "plain" / "1735823045" / "rec.mp4") + "：Not a directory (20)";
  EXPECT_EQ(result.error(), text);
  EXPECT_TRUE(notified(text));
}

TEST_F(RecordingFilesTest, RecoverySavesOnlyWorkFolders) {
  // 1735718400 is exactly 2025-01-01 00:00 UTC, so the dated template gives LOL_2025-01-01.
  work_folder("1735718400", 2048, "${game}_${time:YYYY-MM-DD}", "LOL");
  // A leading '+' still counts as a number. With no game.txt the name falls back to "recording",
  // and 12 s after the epoch gives the year 1970.
  work_folder("+12", 2048, "${game}_${time:YYYY}", std::nullopt);  // no game.txt
  // Leading zeros are accepted as a number too.
  work_folder("0012", 2048, "${game}-b", "Apex");
  // A negative name is accepted, but 10 bytes is under the 1024-byte limit, so the folder is
  // deleted rather than saved.
  work_folder("-5", 10);                                             // too small: deleted
  // None of these is a whole, plain number. They are left untouched, which the loop below checks
  // file by file.
  const char* strangers[] = {"abc", "12a", " 12", "1.5", "+", ""};
  for (const char* name : strangers) {
    // An empty name would make the work root itself the folder, so it is skipped.
    if (*name != '\0') work_folder(name, 2048);
  }
  // A regular file whose name is a number is not a folder and must be neither read nor removed.
  std::ofstream(out_dir / ".ravlo-tmp" / "77") << "a plain file with a number for a name";

  files.recover_interrupted();

  EXPECT_TRUE(fs::exists(out_dir / "LOL_2025-01-01.mp4"));
  EXPECT_TRUE(fs::exists(out_dir / "recording_1970.mp4"));
  EXPECT_TRUE(fs::exists(out_dir / "Apex-b.mp4"));
  for (const char* gone : {"1735718400", "+12", "0012"}) {
    EXPECT_FALSE(fs::exists(out_dir / ".ravlo-tmp" / gone)) << gone;
  }
#ifdef _WIN32
  // The C runtime places no moment before 1970 in local time, so recovery
  // leaves such a folder as it is.
  EXPECT_TRUE(fs::exists(out_dir / ".ravlo-tmp" / "-5" / "rec.mp4"));
#else
  // On other systems the pre-1970 time can be turned into a name, so the tiny folder is deleted
  // like any other.
  EXPECT_FALSE(fs::exists(out_dir / ".ravlo-tmp" / "-5"));
#endif
  for (const char* name : strangers) {
    if (*name != '\0') {
      EXPECT_TRUE(fs::exists(out_dir / ".ravlo-tmp" / name / "rec.mp4")) << name;
    }
  }
  EXPECT_EQ(read_file(out_dir / ".ravlo-tmp" / "77"), "a plain file with a number for a name");
  // Exactly the three accepted folders were saved, each pending and each shown in the save window
  // once.
  EXPECT_EQ(shell.config.pending.size(), 3u);
  EXPECT_EQ(shell.save_window_shown, 3);
}

// game.txt and tpl.txt in a work folder that something else wrote: only a
// small regular file counts, anything else takes the fallbacks at no cost.
TEST_F(RecordingFilesTest, RecoveryReadsOnlySmallRegularNameFiles) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& file)> plant;
  };
  const std::vector<Case> cases = {
      {"over 64 KiB", [](const fs::path& file) { std::ofstream(file, std::ios::binary) << std::string(65537, 'a'); }},
      {"100 MB", [](const fs::path& file) {
         std::ofstream(file, std::ios::binary) << "x";
         // The file is stretched to 100 MiB without writing its bytes, so a read of the whole file
         // would be costly.
         fs::resize_file(file, std::uintmax_t{100} << 20);
       }},
#ifndef _WIN32
      {"FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"link to a readable file",
       [this](const fs::path& file) {
         std::ofstream(root / "outside.txt", std::ios::binary) << "Outside";
         // If the link were followed, game.txt would read "Outside" and the file would be named
         // Outside-then.mp4.
         fs::create_symlink(root / "outside.txt", file);
       }},
#endif
  };
  // The "-now" suffix shows which template was used once tpl.txt is refused.
  shell.config.name_template = "${game}-now";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One folder lacks only game.txt and the other lacks only tpl.txt, so each planted file is the
    // only thing that could feed its field.
    const fs::path game_dir = work_folder("1735718400", 2048, "${game}-then", std::nullopt);
    c.plant(game_dir / "game.txt");
    const fs::path tpl_dir = work_folder("1735718401", 2048, std::nullopt, "Apex");
    c.plant(tpl_dir / "tpl.txt");

    files.recover_interrupted();

    EXPECT_TRUE(fs::exists(out_dir / "recording-then.mp4"));  // the game name's fallback
    EXPECT_TRUE(fs::exists(out_dir / "Apex-now.mp4"));        // the current template
    // Clearing the whole save folder removes both saves and the work root, so the next case can
    // reuse the same folder names.
    fs::remove_all(out_dir);
    std::error_code ignored;
    // outside.txt exists only in the link case, so the overload that takes an error code ignores
    // its absence elsewhere.
    fs::remove(root / "outside.txt", ignored);
  }
}

// A new work folder never reuses what is at its name, and its text files
// never write through a link.
TEST_F(RecordingFilesTest, ANewWorkFolderIsMadeFreshBesideWhatIsThere) {
  const fs::path work_root = out_dir / ".ravlo-tmp";
  // Names are tried from the start time upward. Here 1735823045 is a real work folder, 1735823046
  // is a file, 1735823047 is a link, and 1735823048 is a folder holding a game.txt link.
  const fs::path taken = work_folder("1735823045", 4096, "old-tpl", "Old");
  std::ofstream(work_root / "1735823046") << "a file";
#ifndef _WIN32
  std::ofstream(root / "victim.txt") << "keep me";
  fs::create_symlink(root / "victim.txt", work_root / "1735823047");
  fs::create_directory(work_root / "1735823048");
  fs::create_symlink(root / "victim.txt", work_root / "1735823048" / "game.txt");
  const std::string expected = "1735823049";
#else
  // Without the two links, the first free name is the third one tried.
  const std::string expected = "1735823047";
#endif

  // The arguments are the work root, the start seconds, the game name and the template. Both text
  // files are written into whichever folder is made.
  auto made = prepare_work_folder(work_root, 1735823045, "Apex", "${game}");

  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made.value(), work_root / expected);
  EXPECT_EQ(read_file(made.value() / "game.txt"), "Apex");
  EXPECT_EQ(read_file(made.value() / "tpl.txt"), "${game}");
  // The existing folder keeps its own game.txt and recording, which shows nothing was written into
  // a name already in use.
  EXPECT_EQ(read_file(taken / "game.txt"), "Old");
  EXPECT_EQ(read_file(taken / "rec.mp4"), std::string(4096, 'v'));
#ifndef _WIN32
  EXPECT_EQ(read_file(root / "victim.txt"), "keep me");
#endif
}

TEST_F(RecordingFilesTest, NoNewWorkFolderWhenEveryNameIsTakenOrTheRootIsAFile) {
  const fs::path work_root = out_dir / ".ravlo-tmp";
  // Every name from 100 up to 100 + kWorkFolderNameTries - 1 is taken. The failure below therefore
  // shows that no name past that range is tried.
  for (int offset = 0; offset < kWorkFolderNameTries; ++offset) {
    fs::create_directories(work_root / std::to_string(100 + offset));
  }
  auto crowded = prepare_work_folder(work_root, 100, "Apex", "${game}");
  ASSERT_FALSE(crowded.ok());
  // Running out of names returns the file-exists error text.
  EXPECT_EQ(crowded.error(), platform::file_error_text(std::make_error_code(std::errc::file_exists)));

  std::ofstream(root / "plain") << "not a folder";
  // A work root below a regular file cannot be created. The call fails without leaving any part of
  // the path behind.
  auto blocked = prepare_work_folder(root / "plain" / ".ravlo-tmp", 100, "Apex", "${game}");
  ASSERT_FALSE(blocked.ok());
  EXPECT_FALSE(fs::exists(root / "plain" / ".ravlo-tmp"));
}

TEST_F(RecordingFilesTest, RecoveryFollowsTheMarkerOnlyIntoAWorkRoot) {
  const fs::path old_out = root / "old";
  const fs::path marked = work_folder("1735823045", 2048, "${game}", "Apex", old_out);
  // The marker points into a work root under old, which is not the current save folder, so only
  // the marker leads recovery there.
  shell.config.recording = marked;
  // Not a work root: never touched.
  const fs::path elsewhere = root / "elsewhere" / "1735823045";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "rec.mp4") << std::string(2048, 'x');
  shell.config.pending.clear();

  files.recover_interrupted();
  EXPECT_TRUE(fs::exists(old_out / "Apex.mp4"));
  // A marker followed and saved is cleared.
  EXPECT_FALSE(shell.config.recording.has_value());

  // A marker whose folder is not in a ".ravlo-tmp" root is cleared without opening or saving
  // anything there.
  shell.config.recording = elsewhere;
  files.recover_interrupted();
  EXPECT_TRUE(fs::exists(elsewhere / "rec.mp4"));
  EXPECT_FALSE(fs::exists(root / "Apex.mp4"));
  EXPECT_FALSE(shell.config.recording.has_value());
}

TEST_F(RecordingFilesTest, NothingToRecoverWritesNothing) {
  files.recover_interrupted();
  // A start with nothing to recover must not write the settings.
  EXPECT_EQ(shell.config_writes, 0);
  // The marker is written only when it changes; a trailing separator is no change.
  files.set_recording_marker(out_dir / ".ravlo-tmp" / "1");
  // The same path with a trailing separator added counts as no change, so only the first call
  // writes.
  files.set_recording_marker(common::path_from_utf8(common::path_to_utf8(out_dir / ".ravlo-tmp" / "1") + "/"));
  EXPECT_EQ(shell.config_writes, 1);
}

TEST_F(RecordingFilesTest, RecoveryTellsPlayableBrokenEmptyAndLockedApart) {
  const fs::path playable = work_folder("1735823045", 4096, "good");
  const fs::path broken = work_folder("1735823046", 4096, "broken");
  const fs::path empty = work_folder("1735823047", 4096, "empty");
  const fs::path locked = work_folder("1735823048", 4096, "locked");
  // The fake check answers per file path, and paths it has no entry for get its default verdict.
  media.verdicts[broken / "rec.mp4"] = MediaVerdict::Broken;
  media.verdicts[empty / "rec.mp4"] = MediaVerdict::Empty;
  // A live recording elsewhere: its muxer holds the folder's lock.
  auto acquired = platform::FolderLock::acquire(locked);
  ASSERT_TRUE(acquired.ok()) << acquired.error();
  platform::FolderLock lock = std::move(acquired).value();

  files.recover_interrupted();

  EXPECT_FALSE(fs::exists(playable));
  EXPECT_TRUE(logs.has("录像已保存：" + common::path_to_utf8(out_dir / "good.mp4")));
  EXPECT_FALSE(fs::exists(broken));
  EXPECT_TRUE(fs::exists(out_dir / "broken.mp4"));
  EXPECT_TRUE(notified("录像可能已损坏：" + common::path_to_utf8(out_dir / "broken.mp4")));
  EXPECT_FALSE(logs.has("录像已保存：" + common::path_to_utf8(out_dir / "broken.mp4")));
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_FALSE(fs::exists(out_dir / "empty.mp4"));
  EXPECT_TRUE(fs::exists(locked / "rec.mp4"));
  EXPECT_FALSE(fs::exists(out_dir / "locked.mp4"));
  // The locked recording was never passed to the check.
  EXPECT_EQ(std::count(media.checked.begin(), media.checked.end(), locked / "rec.mp4"), 0);
  std::vector<fs::path> pending = shell.config.pending;
  // Sorting first makes the comparison independent of the order recovery visits folders.
  std::sort(pending.begin(), pending.end());
  EXPECT_EQ(pending, (std::vector<fs::path>{out_dir / "broken.mp4", out_dir / "good.mp4"}));

  // Once the lock is gone the next start saves it.
  lock = platform::FolderLock();
  files.recover_interrupted();
  EXPECT_TRUE(fs::exists(out_dir / "locked.mp4"));
}

// The save folder was changed while an old recording's muxer still held its
// folder: only the marker leads back there.
TEST_F(RecordingFilesTest, ALockedFolderReachableOnlyThroughTheMarkerKeepsTheMarker) {
  const fs::path old_out = root / "old";
  const fs::path marked = work_folder("1735823045", 4096, "${game}", "Apex", old_out);
  const fs::path in_save_root = work_folder("1735823046", 4096, "${game}", "LOL");
  shell.config.recording = marked;
  // Both folders are locked. The marked one can only be found through the marker, and the other is
  // found in the save folder's own work root.
  auto first = platform::FolderLock::acquire(marked);
  auto second = platform::FolderLock::acquire(in_save_root);
  ASSERT_TRUE(first.ok() && second.ok());
  platform::FolderLock marked_lock = std::move(first).value();
  platform::FolderLock save_root_lock = std::move(second).value();

  files.recover_interrupted();
  EXPECT_TRUE(fs::exists(marked / "rec.mp4"));
  ASSERT_TRUE(shell.config.recording.has_value());
  // The marker must still lead to the locked folder. same_path allows another spelling of the same
  // folder.
  EXPECT_TRUE(same_path(*shell.config.recording, marked)) << common::path_to_utf8(*shell.config.recording);

  // Once the muxer is gone the next start finds and saves both.
  marked_lock = platform::FolderLock();
  save_root_lock = platform::FolderLock();
  files.recover_interrupted();
  EXPECT_TRUE(fs::exists(old_out / "Apex.mp4"));
  EXPECT_TRUE(fs::exists(out_dir / "LOL.mp4"));
  EXPECT_FALSE(shell.config.recording.has_value());
}

// The same when this start cannot move the recording out: the user is told,
// and the marker still leads the next start back to the old save folder.
TEST_F(RecordingFilesTest, AnUnsavedFolderReachableOnlyThroughTheMarkerKeepsTheMarker) {
  const fs::path old_out = root / "old";
  const fs::path marked = work_folder("1735823045", 4096, "${game}", "Apex", old_out);
  const fs::path in_save_root = work_folder("1735823046", 4096, "${game}", "LOL");
  shell.config.recording = marked;
  {
    PinnedFile marked_pin(marked / "rec.mp4");
    PinnedFile save_root_pin(in_save_root / "rec.mp4");
    if (!marked_pin.pinned() || !save_root_pin.pinned()) {
      // Where pinning a file is not possible the failure cannot be arranged, so the test is
      // skipped rather than passing by accident.
      GTEST_SKIP() << "this file system cannot keep root from moving a file";
    }

    files.recover_interrupted();
    EXPECT_EQ(fs::file_size(marked / "rec.mp4"), 4096u);
    EXPECT_EQ(fs::file_size(in_save_root / "rec.mp4"), 4096u);
    // Each failed move notifies with the path of the recording still in place.
    EXPECT_TRUE(notified("保存录像失败，原始文件在 " + common::path_to_utf8(marked / "rec.mp4")));
    EXPECT_TRUE(notified("保存录像失败，原始文件在 " + common::path_to_utf8(in_save_root / "rec.mp4")));
    // The marker is kept because the marked folder could not be saved, and nothing is pending
    // because no file was saved.
    ASSERT_TRUE(shell.config.recording.has_value());
    EXPECT_TRUE(same_path(*shell.config.recording, marked)) << common::path_to_utf8(*shell.config.recording);
    EXPECT_TRUE(shell.config.pending.empty());
  }

  // Once the fault is gone the next start finds and saves both.
  files.recover_interrupted();
  EXPECT_EQ(fs::file_size(old_out / "Apex.mp4"), 4096u);
  EXPECT_EQ(fs::file_size(out_dir / "LOL.mp4"), 4096u);
  EXPECT_FALSE(fs::exists(marked));
  EXPECT_FALSE(shell.config.recording.has_value());
}

// The former save folder is on a drive that is not there at this start: only
// the marker leads back to it, so the marker is left untouched (not cleared
// and written again) until a start finds the drive back.
TEST_F(RecordingFilesTest, AMarkedWorkRootThatIsAwayKeepsTheMarkerUntilItIsBack) {
  const fs::path drive = root / "drive";
  const fs::path old_out = drive / "Videos";
  const fs::path marked = work_folder("1735823045", 4096, "${game}", "Apex", old_out);
  // Kept in the save folder's own work root, which every start searches.
  const fs::path in_save_root = work_folder("1735823046", 4096, "${game}", "LOL");
  shell.config.recording = marked;
  // The lock keeps this folder unsaved at the first start, so the second start has to save both
  // folders.
  auto acquired = platform::FolderLock::acquire(in_save_root);
  ASSERT_TRUE(acquired.ok()) << acquired.error();
  platform::FolderLock lock = std::move(acquired).value();
  // Renaming the drive away makes the marked work root vanish, as if its drive were unmounted.
  fs::rename(drive, root / "unmounted");

  files.recover_interrupted();
  // Leaving the marker untouched also means no write to the settings at all.
  EXPECT_EQ(shell.config_writes, 0);
  ASSERT_TRUE(shell.config.recording.has_value());
  EXPECT_EQ(*shell.config.recording, marked);
  EXPECT_TRUE(fs::exists(in_save_root / "rec.mp4"));
  const std::string work_root = common::path_to_utf8(old_out / ".ravlo-tmp");
  const auto records = logs.records();
  const auto told = std::count_if(records.begin(), records.end(), [&](const LogCapture::Record& record) {
    return record.message.starts_with("工作目录现在无法访问（") &&
           record.message.ends_with("），其中的录像在下次启动时再恢复：" + work_root);
  });
  // Exactly one log line names the unreachable work root. Its reason text differs by platform, so
  // only the start and end are matched here.
  EXPECT_EQ(told, 1);
#ifndef _WIN32
  // On POSIX the reason is ENOENT, shown with its number (2).
  EXPECT_TRUE(logs.has("工作目录现在无法访问（No such file or directory (2)），其中的录像在下次启动时再恢复：" +
                       work_root));
#endif

  // With the drive back and the lock gone, both folders are saved and both files are pending.
  fs::rename(root / "unmounted", drive);
  lock = platform::FolderLock();
  files.recover_interrupted();
  EXPECT_EQ(fs::file_size(old_out / "Apex.mp4"), 4096u);
  EXPECT_EQ(fs::file_size(out_dir / "LOL.mp4"), 4096u);
  EXPECT_FALSE(fs::exists(marked));
  EXPECT_FALSE(shell.config.recording.has_value());
  std::vector<fs::path> pending = shell.config.pending;
  std::vector<fs::path> saved{old_out / "Apex.mp4", out_dir / "LOL.mp4"};
  std::sort(pending.begin(), pending.end());
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(pending, saved);
}

#ifndef _WIN32
// A marked work root whose entry cannot be read, or that cannot be listed, is
// out of reach, never taken for a link: the marker stays, with the system's
// reason in the log, and once the fault is gone the recording is saved.
TEST_F(RecordingFilesTest, AnUnreadableMarkedWorkRootKeepsTheMarker) {
  const fs::path drive = root / "drive";
  const fs::path old_out = drive / "Videos";
  const fs::path work_root = old_out / ".ravlo-tmp";
  struct Case {
    const char* name;
    // This flag marks the cases the loop skips when running as root.
    bool needs_permissions;  // root passes every permission check
    std::function<void()> arrange;
    std::function<void()> restore;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"no search permission on the way", true, [&] { fs::permissions(drive, fs::perms::none); },
       [&] { fs::permissions(drive, fs::perms::owner_all); }, "Permission denied (13)"},
      {"a work root that cannot be listed", true, [&] { fs::permissions(work_root, fs::perms::owner_exec); },
       [&] { fs::permissions(work_root, fs::perms::owner_all); }, "Permission denied (13)"},
      {"a loop of links on the way", false,
       [&] {
         fs::rename(drive, root / "real");
         // A link named drive that points at itself makes any path through it fail with ELOOP
         // (40).
         const auto failure = test_support::make_symlink(drive, drive);
         ASSERT_FALSE(failure.has_value()) << *failure;
       },
       [&] {
         fs::remove(drive);
         fs::rename(root / "real", drive);
       },
       "Too many levels of symbolic links (40)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Permission cases are meaningless for root, so they are skipped there.
    if (c.needs_permissions && ::geteuid() == 0) continue;
    // The capture is made anew each round, so the check on the log sees this round's lines.
    LogCapture case_logs;
    const fs::path marked = work_folder("1735823045", 4096, "${game}", "Apex", old_out);
    shell.config.recording = marked;
    shell.config_writes = 0;
    c.arrange();
    // An ASSERT inside arrange returns only from that lambda. This check stops the test instead of
    // going on with half the setup done.
    if (::testing::Test::HasFatalFailure()) return;

    files.recover_interrupted();
    // Access is restored before any assertion, so a failing check cannot leave a tree the
    // temporary folder cannot remove.
    c.restore();
    EXPECT_EQ(shell.config_writes, 0);
    ASSERT_TRUE(shell.config.recording.has_value());
    EXPECT_EQ(*shell.config.recording, marked);
    EXPECT_EQ(fs::file_size(marked / "rec.mp4"), 4096u);
    EXPECT_TRUE(case_logs.has(fmt::format("工作目录现在无法访问（{}），其中的录像在下次启动时再恢复：{}", c.reason,
                                          common::path_to_utf8(work_root))));
    // An unreachable work root must not be reported as a link, because a linked work root would
    // have its marker cleared.
    EXPECT_FALSE(case_logs.has("工作目录不是真正的文件夹（链接），不在其中恢复录像：" + common::path_to_utf8(work_root)));

    // Once access is back, the same marker leads to the folder and the recording is saved.
    files.recover_interrupted();
    EXPECT_EQ(fs::file_size(old_out / "Apex.mp4"), 4096u);
    EXPECT_FALSE(fs::exists(marked));
    EXPECT_FALSE(shell.config.recording.has_value());
    // The saved file is removed so the next case saves under the same name.
    fs::remove(old_out / "Apex.mp4");
  }
}
#else
// An entry whose attributes the system cannot read (here a name it refuses; a
// drive not ready or a share gone answer alike) is out of reach, not a link.
TEST_F(RecordingFilesTest, AnUnreadableMarkedWorkRootKeepsTheMarker) {
  // Windows refuses '<' in a name, so reading this entry fails like a drive that is not ready.
  const fs::path work_root = root / "drive<1>" / "Videos" / ".ravlo-tmp";
  const fs::path marked = work_root / "1735823045";
  shell.config.recording = marked;
  std::error_code error;
  // The fixture only holds if the entry's status really cannot be read.
  ASSERT_EQ(platform::entry_status(work_root, error).type(), fs::file_type::none) << "the system read it";

  files.recover_interrupted();
  EXPECT_EQ(shell.config_writes, 0);
  ASSERT_TRUE(shell.config.recording.has_value());
  EXPECT_EQ(*shell.config.recording, marked);
  EXPECT_TRUE(logs.has(fmt::format("工作目录现在无法访问（{}），其中的录像在下次启动时再恢复：{}",
                                    platform::file_error_text(error), common::path_to_utf8(work_root))));
  EXPECT_FALSE(logs.has("工作目录不是真正的文件夹（链接），不在其中恢复录像：" + common::path_to_utf8(work_root)));
}
#endif

// A muxer helper orphaned by a crash that hangs keeps its folder locked for
// as long as it lives; ending it is asked for only while the settings lock is
// ours, and the folder is saved only once no lock is left on it.
TEST_F(RecordingFilesTest, AFolderHeldByAnOrphanedHelperIsFreedOnlyWhenAllowed) {
  const struct {
    const char* name;
    bool allowed;
    bool helper_ended;
    bool saved;
  } cases[] = {
      {"settings lock not held", false, true, false},
      {"helper still writing", true, false, false},
      {"helper ended", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = work_folder("1735823045", 4096, "${game}", c.name);
    auto acquired = platform::FolderLock::acquire(dir);
    ASSERT_TRUE(acquired.ok());
    platform::FolderLock helper_lock = std::move(acquired).value();
    platform.freeing_asked.clear();
    // Asked to end the helper, the fake drops the test's lock only when the case says the helper
    // ended, and reports whether it did.
    platform.on_free_orphan = [&](const fs::path&) {
      if (c.helper_ended) helper_lock = platform::FolderLock();
      return c.helper_ended;
    };

    // The argument says whether the settings lock is held. Only then may recovery ask to end the
    // helper.
    files.recover_interrupted(c.allowed);
    // Each allowed case asks exactly once, for this folder. The first case shows that a helper
    // that would have ended is never asked.
    EXPECT_EQ(platform.freeing_asked, c.allowed ? std::vector<fs::path>{dir} : std::vector<fs::path>{});
    EXPECT_EQ(fs::exists(out_dir / (std::string(c.name) + ".mp4")), c.saved);
    EXPECT_EQ(fs::exists(dir / "rec.mp4"), !c.saved);
    // The lock is released and the folder removed so the next case starts clean under the same
    // folder name.
    helper_lock = platform::FolderLock();
    fs::remove_all(dir);
  }
}

TEST_F(RecordingFilesTest, AnEmptyFragmentedFileIsNotSavedByAnyEnding) {
  // 3642 bytes is above the 1024-byte limit, so only the Empty verdict, not the size, keeps this
  // file from being saved.
  const fs::path dir = work_folder("1735823045", 3642, "${game}");
  media.verdict = MediaVerdict::Empty;
  const auto saved = files.save_with_template(dir, "Apex", kStartSeconds);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_FALSE(saved.value());
  EXPECT_FALSE(fs::exists(dir));
  const fs::path chosen = work_folder("1735823046", 3642, "${game}");
  const auto chose = files.apply_save_choice(chosen, "Apex", kStartSeconds, std::string("clip"), false);
  ASSERT_TRUE(chose.ok()) << chose.error();
  // A chosen name does not save an empty recording either. The result is a success with no file,
  // and no notice or pending entry follows.
  EXPECT_FALSE(chose.value()) << "it held no recording";
  EXPECT_FALSE(fs::exists(chosen));
  EXPECT_FALSE(fs::exists(out_dir / "clip.mp4"));
  EXPECT_TRUE(shell.config.pending.empty());
  EXPECT_TRUE(shell.notifications.empty());
}

TEST_F(RecordingFilesTest, AFaultInTheRecoveryAtStartIsReported) {
  const fs::path dir = work_folder("1735823045", 4096);
  // Making the check throw shows that recover_at_start reports the exception as a notice and a log
  // line with the same text.
  media.throw_text = "boom";
  recover_at_start(files, false);
  EXPECT_TRUE(notified("录制线程出错：boom"));
  EXPECT_TRUE(logs.has("录制线程出错：boom"));
  // The exception leaves the folder and its recording in place.
  EXPECT_TRUE(fs::exists(dir / "rec.mp4"));
}

// Numbered folders of the user's look like work folders by name alone:
// whatever they hold stays, byte for byte, and nothing of theirs is saved.
TEST_F(RecordingFilesTest, RecoveryLeavesNumberedFoldersOfTheUsersAlone) {
  const fs::path work_root = out_dir / ".ravlo-tmp";
  auto plant = [](const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& files) {
    fs::create_directories(dir);
    for (const auto& [name, text] : files) {
      // The "<folder>" value plants a subfolder, with a file inside it, instead of a file.
      if (text == "<folder>") {
        fs::create_directories(dir / name);
        std::ofstream(dir / name / "inner.jpg", std::ios::binary) << "inner photo";
      } else {
        std::ofstream(dir / name, std::ios::binary) << text;
      }
    }
  };
  const std::string video(2048, 'v');
  // Each numbered folder holds something a recording never writes: a stranger file beside rec.mp4,
  // a rec.mp4 that is a folder, a subfolder, or no rec.mp4 at all.
  plant(work_root / "2023", {{"holiday.jpg", "photo bytes"}});
  plant(work_root / "1700000000", {{"rec.mp4", video}, {"notes.txt", "mine"}});
  plant(work_root / "1700000001", {{"rec.mp4", "<folder>"}});
  plant(work_root / "1700000002", {{"game.txt", "Apex"}, {"tpl.txt", "${game}"}, {"album", "<folder>"}});
  // Without the extra file this folder would count as a work folder with no recording, and those
  // are deleted.
  plant(work_root / "1700000003", {{"game.txt", "Apex"}, {"small.txt", "x"}});  // no rec.mp4 of any size
  // The snapshot is taken before our folder is made, so equality afterwards also shows our folder
  // was saved and removed.
  const std::map<std::string, std::string> before = tree_of(work_root);
  const fs::path ours = work_folder("1735718400", 2048, "${game}", "LOL");

  files.recover_interrupted();

  EXPECT_EQ(tree_of(work_root), before);
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_EQ(shell.config.pending, std::vector<fs::path>{out_dir / "LOL.mp4"});
  // The folder with only a photo is logged as holding content that is not a recording.
  EXPECT_TRUE(logs.has("文件夹中有不属于录像的内容，不做处理：" + common::path_to_utf8(work_root / "2023")));
}

// A work root that is a link (or no folder at all) is never searched: by the
// save folder's own or by the marker's, a link could lead recovery and its
// deletions anywhere. Windows too, where the standard library sees no link.
TEST_F(RecordingFilesTest, RecoveryNeverSearchesALinkedWorkRoot) {
  const fs::path photos = root / "Photos";
  fs::create_directories(photos / "2023");
  std::ofstream(photos / "2023" / "holiday.jpg", std::ios::binary) << "photo bytes";
  fs::create_directories(photos / "1700000000");
  std::ofstream(photos / "1700000000" / "scan.pdf", std::ios::binary) << "scan bytes";
  // An empty work folder would be deleted, so this folder staying shows nothing was searched
  // behind the link.
  fs::create_directories(photos / "1700000001");  // empty: a work folder would be deleted
  // Even what looks exactly like a work folder is theirs behind a link.
  fs::create_directories(photos / "1700000002");
  std::ofstream(photos / "1700000002" / "rec.mp4", std::ios::binary) << std::string(2048, 'v');
  std::ofstream(photos / "1700000002" / "game.txt", std::ios::binary) << "Apex";
  const std::map<std::string, std::string> before = tree_of(photos);

  auto link_to_photos = [&](const fs::path& link) {
    fs::create_directories(link.parent_path());
    const auto failure = test_support::make_symlink(photos, link);
    ASSERT_FALSE(failure.has_value()) << *failure;
    // The link must be one the system itself reports, or the case would not test link handling.
    ASSERT_TRUE(test_support::system_sees_link(link));
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& save_folder)> arrange;
    fs::path root;  // below the case's save folder
  };
  const std::vector<Case> cases = {
      {"the save folder's work root",
       [&](const fs::path& save_folder) { link_to_photos(save_folder / ".ravlo-tmp"); }, ".ravlo-tmp"},
      {"the marker's work root",
       [&](const fs::path& save_folder) {
         fs::create_directories(save_folder);
         link_to_photos(save_folder / "old" / ".ravlo-tmp");
         shell.config.recording = save_folder / "old" / ".ravlo-tmp" / "1700000002";
       },
       fs::path("old") / ".ravlo-tmp"},
      {"a file for a work root",
       [&](const fs::path& save_folder) {
         fs::create_directories(save_folder);
         std::ofstream(save_folder / ".ravlo-tmp") << "a file";
       },
       ".ravlo-tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture case_logs;
    // A save folder of its own: a link is not removed again under Wine.
    const fs::path save_folder = root / c.name;
    shell.config.out_dir = save_folder;
    c.arrange(save_folder);
    // An ASSERT failing inside a lambda is caught here and ends the test.
    if (::testing::Test::HasFatalFailure()) return;

    files.recover_interrupted();

    EXPECT_EQ(tree_of(photos), before);
    EXPECT_TRUE(shell.config.pending.empty());
    // A marker into a linked work root is cleared, unlike one into a root that is only
    // unreachable.
    EXPECT_FALSE(shell.config.recording.has_value());
    const auto records = case_logs.records();
    const auto told = std::count_if(records.begin(), records.end(), [&](const LogCapture::Record& record) {
      return record.message.starts_with("工作目录不是真正的文件夹") &&
             record.message.ends_with(common::path_to_utf8(save_folder / c.root));
    });
    // Each case logs exactly one line that names the refused work root.
    EXPECT_EQ(told, 1);
  }
}

#ifndef _WIN32
// A "rec.mp4" that is no file (a FIFO, a link) is not the recording's: its
// folder is moved out of the search once with a notice, nothing in it changes,
// and later starts say nothing more.
TEST_F(RecordingFilesTest, ARecordingThatIsNoFileIsSetAsideOnce) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> plant;
    const char* kind;
  };
  const std::vector<Case> cases = {
      {"FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "命名管道"},
      {"link to a file",
       [this](const fs::path& file) {
         std::ofstream(root / "outside.mp4", std::ios::binary) << std::string(4096, 'o');
         fs::create_symlink(root / "outside.mp4", file);
       },
       "链接"},
      {"link loop", [](const fs::path& file) { fs::create_symlink("rec.mp4", file); }, "链接"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = work_folder("1735718400", std::nullopt, "${game}", "Apex");
    c.plant(dir / "rec.mp4");
    const std::map<std::string, std::string> before = tree_of(dir);
    shell.notifications.clear();

    // Two starts in a row: the second must find nothing more to say.
    files.recover_interrupted();
    files.recover_interrupted();

    // The folder is renamed inside the work root with a suffix. Its name is then no longer a
    // number, so later starts skip it like any other stranger.
    const fs::path aside = out_dir / ".ravlo-tmp" / "1735718400-not-a-recording";
    // symlink_status is used so that a link still standing at the old name would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
    EXPECT_EQ(tree_of(aside), before);
    // One notice in total over both starts, naming the kind of entry and the new folder.
    EXPECT_EQ(shell.notifications,
              std::vector<std::string>{std::string("录像文件不是普通文件（") + c.kind + "），无法保存，已将其文件夹移到 " +
                                       common::path_to_utf8(aside)});
    EXPECT_TRUE(shell.config.pending.empty());
    EXPECT_FALSE(fs::exists(out_dir / "Apex.mp4"));
    // Clearing the save folder resets the next case. outside.mp4 lies in root, outside it, so it
    // survives.
    fs::remove_all(out_dir);
  }
  // The link's target is never written to or moved.
  EXPECT_EQ(read_file(root / "outside.mp4"), std::string(4096, 'o'));
}

TEST_F(RecordingFilesTest, AChosenSaveOfARecordingThatIsNoFileFailsWithTheNotice) {
  const fs::path dir = work_folder("1735823045", std::nullopt);
  ASSERT_EQ(::mkfifo((dir / "rec.mp4").c_str(), 0600), 0);
  const std::string text = "录像文件不是普通文件（命名管道），无法保存，已将其文件夹移到 " +
                           common::path_to_utf8(out_dir / ".ravlo-tmp" / "1735823045-not-a-recording");

  auto saved = files.apply_save_choice(dir, "Apex", kStartSeconds, std::string("clip"), false);
  ASSERT_FALSE(saved.ok());
  // A save under a chosen name moves the folder aside the same way, and returns the notice as its
  // error.
  EXPECT_EQ(saved.error(), text);
  EXPECT_TRUE(notified(text));
  EXPECT_TRUE(shell.config.pending.empty());
  EXPECT_FALSE(fs::exists(out_dir / "clip.mp4"));
}
#endif

// A skipped recording is deleted; what someone put beside it stays.
TEST_F(RecordingFilesTest, SkippingDeletesOnlyWhatTheRecordingWrote) {
  const fs::path dir = work_folder("1735823045", 4096, "${game}", "Apex");
  // A file the recording did not write makes delete_session remove only its own files and leave
  // the folder.
  std::ofstream(dir / "theirs.txt", std::ios::binary) << "keep";
  EXPECT_TRUE(files.delete_session(dir).ok());
  // Only the stranger file remains. The recording and its two text files are gone.
  EXPECT_EQ(tree_of(dir), (std::map<std::string, std::string>{{"theirs.txt", "keep"}}));

  const fs::path plain = work_folder("1735823046", 4096, "${game}", "Apex");
  EXPECT_TRUE(files.delete_session(plain).ok());
  // With nothing but its own files, the whole folder is removed.
  EXPECT_FALSE(fs::exists(plain));
}

TEST_F(RecordingFilesTest, SessionOutDir) {
  // A path of the form dir/.ravlo-tmp/name maps to dir, the save folder the session belongs to.
  EXPECT_EQ(session_out_dir("/v/Ravlo/.ravlo-tmp/12", "/fallback"), fs::path("/v/Ravlo"));
  // A bare name has no work root above it, so the fallback is returned.
  EXPECT_EQ(session_out_dir("12", "/fallback"), fs::path("/fallback"));
}

}  // namespace
}  // namespace recorder::engine::testing

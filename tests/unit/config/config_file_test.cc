/*
 * Tests how load_config_file, SharedConfig, save_config, update_config and config_snapshot deal
 * with the settings file on disk: missing, malformed, non-regular, read-only or unreachable files,
 * writes cut short, links and edits from two threads. The fixture gives each test a fresh
 * temporary folder for config.json and sends every log call into records_ under log_mutex_, so a
 * test can check exactly which warning or error was logged. In the cases shown, loading leaves the
 * file as it is; a later save either puts a whole new file in place or fails, logs one record and
 * still replaces the shared settings. TearDown gives the owner full permissions back before the
 * folder goes, since one test makes the file read-only.
 */
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/path_text.h"
#include "config/config.h"
#include "common/log/log.h"
#include "support/test_env.h"

namespace config {
namespace {

namespace fs = std::filesystem;

// One captured log call; target and message are copied out of the string_views the sink is given,
// because a string_view does not own its text.
struct LogRecord {
  common::LogLevel level;
  std::string target;
  std::string message;
};

class ConfigFileTest : public ::testing::Test {
 protected:
  // The sink can be called from several threads (the concurrent test saves from two), so each push
  // happens under log_mutex_.
  void SetUp() override {
    temp_ = std::make_unique<test_support::TempFolder>("ravlo-config-test");
    dir_ = temp_->path();
    path_ = dir_ / "config.json";
    common::set_log_sink([this](common::LogLevel level, std::string_view target, std::string_view message) {
      std::lock_guard lock(log_mutex_);
      records_.push_back({level, std::string(target), std::string(message)});
    });
  }

  void TearDown() override {
    // The sink is cleared first so that no later log call reaches this fixture's records_ while it
    // is being torn down.
    common::set_log_sink({});
    std::error_code ignored;
    // Write permission is restored in case a test made config.json read-only; the error is ignored
    // because the file may be gone or may not be a regular file.
    fs::permissions(path_, fs::perms::owner_all, ignored);
    temp_.reset();
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  static void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  Config sample() const { return builtin_config(dir_ / "Videos", dir_); }

  static std::string pretty(const Config& config) { return config_to_pretty_json(config).value(); }

  // The log record of a failed write. Linux's reason is checked word for
  // word; Windows words its messages in the system's language, so there the
  // code in parentheses is what is checked.
  static void expect_write_failure(const std::string& message, const fs::path& path, const std::string& linux_reason,
                                   int windows_code) {
    // Both platforms share this start: the write-failure words, the path as UTF-8, then the
    // separator; only the reason after it differs.
    const std::string start = "写配置失败 " + common::path_to_utf8(path) + "：";
#ifdef _WIN32
    // A zero code marks a case that does not run on Windows, such as the FIFO, so there is nothing
    // to check.
    if (windows_code == 0) return;
    const std::string code = " (" + std::to_string(windows_code) + ")";
    EXPECT_EQ(message.rfind(start, 0), 0u) << message;
    EXPECT_TRUE(message.ends_with(code)) << message;
    EXPECT_GT(message.size(), start.size() + code.size()) << message;  // the system's words
    (void)linux_reason;
#else
    EXPECT_EQ(message, start + linux_reason);
    (void)windows_code;
#endif
  }

  // Returns a copy taken under the lock, so a test can index it while the sink may still be
  // appending.
  std::vector<LogRecord> records() {
    std::lock_guard lock(log_mutex_);
    return records_;
  }

  // Names in the folder other than config.json itself.
  std::vector<std::string> other_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename() != "config.json") {
        names.push_back(common::path_to_utf8(entry.path().filename()));
      }
    }
    return names;
  }

  std::unique_ptr<test_support::TempFolder> temp_;
  fs::path dir_;
  fs::path path_;
  std::mutex log_mutex_;
  std::vector<LogRecord> records_;
};

// A missing file gives builtin_config() with no arguments; a pretty file written from sample()
// with one field changed must then read back equal to what was written.
TEST_F(ConfigFileTest, LoadReadsTheFileOrFallsBack) {
  // Missing: built-in settings, silently, nothing written.
  auto missing = load_config_file(path_);
  EXPECT_EQ(missing.config, builtin_config());
  EXPECT_FALSE(missing.file_unreadable);
  EXPECT_TRUE(records().empty());
  EXPECT_FALSE(fs::exists(path_));

  Config saved = sample();
  saved.resolution = 720;
  write(path_, pretty(saved));
  auto read_back = load_config_file(path_);
  EXPECT_EQ(read_back.config, saved);
  EXPECT_FALSE(read_back.file_unreadable);
  EXPECT_TRUE(records().empty());
}

TEST_F(ConfigFileTest, UnreadableFileWarnsAndIsKeptBeforeTheFirstSave) {
  // A valid object followed by a word, so the parse fails on trailing characters and not on
  // anything inside the object.
  const std::string broken = R"({"games": [], "scope": "window"} trailing)";
  write(path_, broken);

  auto loaded = load_config_file(path_);
  EXPECT_EQ(loaded.config, builtin_config());
  EXPECT_TRUE(loaded.file_unreadable);
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].level, common::LogLevel::Warn);
  EXPECT_EQ(records()[0].target, "ravlo");
  EXPECT_NE(records()[0].message.find(common::path_to_utf8(path_)), std::string::npos);
  EXPECT_NE(records()[0].message.find("trailing characters"), std::string::npos);
  EXPECT_EQ(read(path_), broken);  // untouched at start
  EXPECT_TRUE(other_files().empty());

  // The LoadedConfig, with file_unreadable set, goes into SharedConfig; the first save then moves
  // the old file aside under a name starting with config.json.bad- before writing the new one.
  SharedConfig shared(std::move(loaded), path_);
  Config changed = sample();
  ASSERT_TRUE(save_config(shared, changed));
  EXPECT_EQ(read(path_), pretty(changed));
  auto others = other_files();
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].rfind("config.json.bad-", 0), 0u) << others[0];
  EXPECT_EQ(read(dir_ / others[0]), broken);

  // Only the file read at start is kept, once.
  changed.resolution = 480;
  ASSERT_TRUE(save_config(shared, changed));
  EXPECT_EQ(other_files().size(), 1u);
}

// A folder, a FIFO or a link to a FIFO named config.json: read without
// blocking as an unreadable file, left as it is at start, and moved aside
// whole (never replaced, never opened) by the first save.
TEST_F(ConfigFileTest, FileThatIsNotRegularIsUnreadableAndMovedAsideByTheFirstSave) {
  // make builds the non-regular entry at path_; intact checks that the entry moved aside still
  // holds what was there.
  struct Case {
    std::string name;
    std::string reason;
    std::function<void()> make;
    std::function<bool(const fs::path& kept)> intact;  // what the user had, after the save
  };
  // The FIFO for the link case lives in its own folder, so the only entry at path_ is the link
  // itself.
  const fs::path outside = dir_ / "outside";
  const std::vector<Case> cases = {
      {"folder", "目录",
       [&] {
         fs::create_directory(path_);
         write(path_ / "notes.txt", "mine");
       },
       [](const fs::path& kept) { return fs::is_directory(kept) && read(kept / "notes.txt") == "mine"; }},
#ifndef _WIN32
      {"fifo", "命名管道", [&] { ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0); },
       [](const fs::path& kept) { return fs::is_fifo(kept); }},
      {"link to a fifo", "命名管道",
       [&] {
         fs::create_directory(outside);
         ASSERT_EQ(mkfifo((outside / "pipe").c_str(), 0600), 0);
         fs::create_symlink(outside / "pipe", path_);
       },
       [&](const fs::path& kept) {
         return fs::is_symlink(kept) && fs::read_symlink(kept) == outside / "pipe" && fs::is_fifo(outside / "pipe");
       }},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    // The old read blocked in open() for good; a writer end releases it.
    auto load = std::async(std::launch::async, [&] { return load_config_file(path_); });
    // The 30-second wait turns a blocked read into a reported failure; without it the future's
    // destructor would wait for the blocked reader thread indefinitely.
    if (load.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "reading blocked";
#ifndef _WIN32
      const int unblock = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (unblock >= 0) close(unblock);
#endif
    }
    LoadedConfig loaded = load.get();
    EXPECT_EQ(loaded.config, builtin_config());
    EXPECT_TRUE(loaded.file_unreadable);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].level, common::LogLevel::Warn);
    EXPECT_EQ(records()[0].message,
              "读配置失败 " + common::path_to_utf8(path_) + "：不是普通文件（" + c.reason + "）；改用内置设置");
    // symlink_status looks at the entry itself, so a link to a FIFO also counts as not regular
    // here.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(path_)));  // untouched at start

    SharedConfig shared(std::move(loaded), path_);
    ASSERT_TRUE(save_config(shared, sample()));
    // After the save path_ is a regular file and no longer a link: a link to a FIFO is moved
    // aside, not followed, unlike the link to a regular file in the test further down.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path_)));
    EXPECT_EQ(read(path_), pretty(sample()));
    std::vector<std::string> kept;
    for (const auto& name : other_files()) {
      if (name.rfind("config.json.bad-", 0) == 0) kept.push_back(name);
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(c.intact(dir_ / kept[0]));

    // The cases share one fixture, so each one starts again from an empty folder and no log
    // records.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    fs::create_directory(dir_);
    std::lock_guard lock(log_mutex_);
    records_.clear();
  }
}

// Something the user put where the settings file was, after the start: the
// save fails and leaves it alone.
TEST_F(ConfigFileTest, SaveNeverReplacesWhatAppearedLaterInThePlaceOfTheFile) {
  // linux_reason is the exact text after the prefix on Linux; windows_code is the system error
  // number expected in parentheses, 0 meaning the case does not run there.
  struct Case {
    std::string name;
    std::function<void()> make;
    std::function<bool()> intact;
    std::string linux_reason;
    int windows_code;
  };
  const std::vector<Case> cases = {
      {"folder", [&] { fs::create_directory(path_); }, [&] { return fs::is_directory(path_); }, "Is a directory (21)",
       5},
#ifndef _WIN32
      {"fifo", [&] { ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0); }, [&] { return fs::is_fifo(path_); },
       "不是普通文件（命名管道）", 0},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(path_, pretty(sample()));
    // A good file loads with file_unreadable false, so the save moves nothing aside; the entry
    // made after loading is what the save then meets.
    SharedConfig shared(load_config_file(path_), path_);
    fs::remove(path_);
    c.make();

    Config changed = sample();
    changed.resolution = 720;
    EXPECT_FALSE(save_config(shared, changed));
    // A failed save still replaces the shared settings; only the file on disk is left as it was.
    EXPECT_EQ(config_snapshot(shared), changed);
    EXPECT_TRUE(c.intact());
    EXPECT_TRUE(other_files().empty());
    ASSERT_EQ(records().size(), 1u);
    expect_write_failure(records()[0].message, path_, c.linux_reason, c.windows_code);

    fs::remove_all(path_);
    std::lock_guard lock(log_mutex_);
    records_.clear();
  }
}

TEST_F(ConfigFileTest, SaveWritesThenReplacesAndSnapshotsAreCopies) {
  // Building SharedConfig from a Config writes nothing; the file first appears at the first save.
  SharedConfig shared(sample(), path_);
  Config copy = config_snapshot(shared);
  copy.games.clear();
  EXPECT_EQ(config_snapshot(shared), sample());  // a changed copy changes nothing shared
  EXPECT_FALSE(fs::exists(path_));

  Config changed = sample();
  changed.pending.push_back(changed.out_dir / "a.mp4");
  EXPECT_TRUE(save_config(shared, changed));
  EXPECT_EQ(config_snapshot(shared), changed);
  EXPECT_EQ(read(path_), pretty(changed));
  EXPECT_TRUE(other_files().empty());  // no temporary file left behind
  EXPECT_TRUE(records().empty());
}

TEST_F(ConfigFileTest, ReadOnlyFileFailsTheWriteButReplacesTheSettings) {
  write(path_, pretty(sample()));
  // Read-only for everyone, in a folder that stays writable; the expected "Permission denied"
  // shows the save does not replace a file it may not write.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  SharedConfig shared(sample(), path_);

  Config changed = sample();
  changed.autostart = false;
  EXPECT_FALSE(save_config(shared, changed));
  EXPECT_EQ(config_snapshot(shared), changed);
  EXPECT_EQ(read(path_), pretty(sample()));
  EXPECT_TRUE(other_files().empty());
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].level, common::LogLevel::Error);
  EXPECT_EQ(records()[0].target, "ravlo");
  expect_write_failure(records()[0].message, path_, "Permission denied (13)", 5);
}

TEST_F(ConfigFileTest, MissingFolderFailsTheWrite) {
  // The parent folder "gone" is never created, so the write fails with "No such file or
  // directory".
  const fs::path nowhere = dir_ / "gone" / "config.json";
  SharedConfig shared(sample(), nowhere);
  Config changed = sample();
  changed.resolution = 0;
  EXPECT_FALSE(save_config(shared, changed));
  EXPECT_EQ(config_snapshot(shared), changed);
  ASSERT_EQ(records().size(), 1u);
  expect_write_failure(records()[0].message, nowhere, "No such file or directory (2)", 3);
}

TEST_F(ConfigFileTest, PathThatIsNotUtf8FailsTheWriteAndKeepsTheFile) {
  write(path_, pretty(sample()));
  SharedConfig shared(sample(), path_);
  Config bad = sample();
#ifdef _WIN32
  bad.recording = dir_ / std::wstring(1, wchar_t(0xD800));  // an unpaired surrogate
#else
  // A path no UTF-8 text names, so the settings cannot be turned into text; the failure comes
  // before the file is touched and the log carries the writer's error.
  bad.recording = dir_ / "\xff";
#endif
  EXPECT_FALSE(save_config(shared, bad));
  EXPECT_EQ(config_snapshot(shared), bad);
  EXPECT_EQ(read(path_), pretty(sample()));
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].message, "写配置失败 " + common::path_to_utf8(path_) + "：path contains invalid UTF-8 characters");
}

#ifndef _WIN32
TEST_F(ConfigFileTest, WriteThatFailsPartWayLeavesTheOldFileWhole) {
  // A small file-size limit makes the write stop part-way, as a full disk does.
  Config small;
  const std::string old_text = pretty(small);
  write(path_, old_text);
  SharedConfig shared(small, path_);

  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit limit = old_limit;
  // The limit is 16 bytes above the old file, and sample() makes a much longer text, so the write
  // stops part-way; SIGXFSZ is ignored so the write returns an error instead of the signal ending
  // the test process.
  limit.rlim_cur = old_text.size() + 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const bool written = save_config(shared, sample());
  // Both the limit and the signal handler are restored before any check, so later logging and
  // tests are not limited.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(written);
  EXPECT_EQ(read(path_), old_text);
  EXPECT_TRUE(other_files().empty());
  ASSERT_EQ(records().size(), 1u);
  EXPECT_NE(records()[0].message.find("File too large"), std::string::npos) << records()[0].message;
}

TEST_F(ConfigFileTest, SymbolicLinkStaysALinkAndModeIsKept) {
  fs::create_directory(dir_ / "real");
  const fs::path target = dir_ / "real" / "settings.json";
  write(target, "{}");
  // Mode rw-r----- differs from the usual default for new files, so a save that kept only the
  // default mode would show up.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("real/settings.json", path_);

  SharedConfig shared(sample(), path_);
  ASSERT_TRUE(save_config(shared, sample()));
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(read(target), pretty(sample()));
  EXPECT_EQ(fs::status(target).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The real folder still holds settings.json alone: nothing was left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator()), 1);
}

#endif

TEST_F(ConfigFileTest, ConcurrentUpdatesLoseNothing) {
  // Two thousand synced writes: on tmpfs when there is one, where fsync is free.
  std::optional<test_support::ScopedEnv> on_tmpfs;
#ifndef _WIN32
  if (fs::is_directory("/dev/shm")) on_tmpfs.emplace("TMPDIR", "/dev/shm");
#endif
  const test_support::TempFolder folder("ravlo-config-test");
  const fs::path path = folder.path() / "config.json";
  Config start = sample();
  start.resolution = 0;
  SharedConfig shared(start, path);
#ifdef _WIN32
  constexpr int kPerThread = 300;  // Wine syncs to the disk: a few seconds
#else
  constexpr int kPerThread = 1000;
#endif
  // Each update adds 1 to resolution; if two updates ever started from the same value, one
  // increment would be lost and the count would fall short.
  auto worker = [&shared](const std::string& tag) {
    for (int i = 0; i < kPerThread; ++i) {
      update_config(shared, [&](Config& config) {
        config.resolution += 1;
        if (i % 100 == 0) {
          config.pending.push_back(common::path_from_utf8(tag + std::to_string(i)));
        }
      });
    }
  };
  std::thread ui(worker, "ui-");
  std::thread recorder(worker, "rec-");
  ui.join();
  recorder.join();

  const Config final_config = config_snapshot(shared);
  // Pending entries come from i = 0, 100, 200 and so on: with kPerThread 1000 that is (1000 + 99)
  // / 100 = 10 per thread, with 300 it is 3 (0, 100, 200).
  EXPECT_EQ(final_config.resolution, 2u * kPerThread);
  EXPECT_EQ(final_config.pending.size(), 2u * ((kPerThread + 99) / 100));
  EXPECT_EQ(read(path), pretty(final_config));  // file and shared settings alike
}

TEST_F(ConfigFileTest, EditMayReadSnapshotsWhileWritersWait) {
  SharedConfig shared(sample(), path_);
  bool saw_old = false;
  EXPECT_TRUE(update_config(shared, [&](Config& config) {
    // The edit works on a private copy: a snapshot taken inside the callback still equals
    // sample(), and the change is seen only after update_config returns.
    saw_old = config_snapshot(shared) == sample();  // the config lock is free during the edit
    config.mic_enabled = false;
  }));
  EXPECT_TRUE(saw_old);
  EXPECT_FALSE(config_snapshot(shared).mic_enabled);
}

}  // namespace
}  // namespace config

// The file moves, the exclusive write, the whole-file read and the replace
// check, the same cases on Linux and under Wine.
#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <sys/stat.h>
#endif

#include "common/path_text.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Names are given as UTF-8 text, so Chinese and emoji names mean the same file on both systems.
fs::path utf8_path(const std::string& text) { return common::path_from_utf8(text); }

// Binary mode writes "\r\n" and NUL bytes as given. The ASSERT inside this helper only returns
// from the helper, not from the calling test.
void write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << common::path_to_utf8(path);
}

// Reads the whole file as bytes. A missing file gives an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Sorted, so comparisons don't depend on the order the directory lists its entries in.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(common::path_to_utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// One move: what is in the folder before, what the call is asked, and what
// the folder holds after (name → content; a folder's content is "<folder>").
struct MoveCase {
  std::string name;
  std::function<void(const fs::path& dir)> before;
  std::string from;
  std::string to;
  std::optional<std::errc> error;  // none: moved
  // Listed in sorted name order, because contents_of sorts what it finds.
  std::vector<std::pair<std::string, std::string>> after;
};

// A folder shows only as "<folder>". Its contents are not compared, so a moved folder is checked
// by name alone.
std::vector<std::pair<std::string, std::string>> contents_of(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> contents;
  for (const auto& name : names_in(dir)) {
    const fs::path path = dir / utf8_path(name);
    contents.emplace_back(name, fs::is_directory(path) ? "<folder>" : read(path));
  }
  return contents;
}

void run_moves(const std::vector<MoveCase>& cases,
               const std::function<std::error_code(const fs::path&, const fs::path&)>& move) {
  // Each case gets a fresh temp folder, so one case's leftovers cannot affect the next.
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder temp;
    c.before(temp.path());
    const std::error_code error = move(temp.path() / utf8_path(c.from), temp.path() / utf8_path(c.to));
    if (c.error) {
      // An error_code compares equal to an errc through its generic condition, so one expected
      // value fits both systems' native codes.
      EXPECT_EQ(error, *c.error) << platform::file_error_text(error);
    } else {
      EXPECT_FALSE(error) << platform::file_error_text(error);
    }
    EXPECT_EQ(contents_of(temp.path()), c.after);
  }
}

TEST(FileMoves, MoveNoReplaceNeverReplacesAnything) {
  // A failed move leaves both the source and whatever holds the target untouched. A folder at the
  // target counts as taken just like a file, and a whole folder can itself be moved.
  const std::vector<MoveCase> cases = {
      {"moved", [](const fs::path& dir) { write(dir / "a.mp4", "new"); }, "a.mp4", "b.mp4", std::nullopt,
       {{"b.mp4", "new"}}},
      {"file at the target",
       [](const fs::path& dir) {
         write(dir / "a.mp4", "new");
         write(dir / "b.mp4", "old");
       },
       "a.mp4", "b.mp4", std::errc::file_exists, {{"a.mp4", "new"}, {"b.mp4", "old"}}},
      {"folder at the target",
       [](const fs::path& dir) {
         write(dir / "a.mp4", "new");
         fs::create_directory(dir / "b.mp4");
       },
       "a.mp4", "b.mp4", std::errc::file_exists, {{"a.mp4", "new"}, {"b.mp4", "<folder>"}}},
      {"missing source", [](const fs::path&) {}, "a.mp4", "b.mp4", std::errc::no_such_file_or_directory, {}},
      {"a folder moved",
       [](const fs::path& dir) {
         fs::create_directory(dir / "session");
         write(dir / "session" / "rec.mp4", "x");
       },
       "session", "kept", std::nullopt, {{"kept", "<folder>"}}},
      {"Chinese and emoji names",
       [](const fs::path& dir) {
         write(dir / utf8_path("录像.mp4"), "游戏");
         write(dir / utf8_path("三角洲行动 🎮.mp4"), "旧");
       },
       "录像.mp4", "三角洲行动 🎮 (2).mp4", std::nullopt,
       {{"三角洲行动 🎮 (2).mp4", "游戏"}, {"三角洲行动 🎮.mp4", "旧"}}},
      {"Chinese name taken",
       [](const fs::path& dir) {
         write(dir / utf8_path("录像.mp4"), "游戏");
         write(dir / utf8_path("三角洲行动.mp4"), "旧");
       },
       "录像.mp4", "三角洲行动.mp4", std::errc::file_exists, {{"三角洲行动.mp4", "旧"}, {"录像.mp4", "游戏"}}},
  };
  run_moves(cases, platform::move_no_replace);
}

#ifndef _WIN32
// A link whose target is gone still occupies the name. The move must neither replace the link nor
// write through it.
TEST(FileMoves, MoveNoReplaceTreatsADanglingLinkAsTaken) {
  test_support::TempFolder temp;
  write(temp.path() / "a.mp4", "new");
  fs::create_symlink(temp.path() / "nowhere", temp.path() / "b.mp4");
  EXPECT_EQ(platform::move_no_replace(temp.path() / "a.mp4", temp.path() / "b.mp4"), std::errc::file_exists);
  EXPECT_TRUE(fs::is_symlink(temp.path() / "b.mp4"));
  EXPECT_EQ(read(temp.path() / "a.mp4"), "new");
}
#endif

TEST(FileMoves, MoveReplacingTakesThePlaceOfTheOldFile) {
  // The replacing move swaps the old target for the source. A missing source leaves the old target
  // as it was.
  const std::vector<MoveCase> cases = {
      {"nothing at the target", [](const fs::path& dir) { write(dir / "tmp", "{}"); }, "tmp", "config.json",
       std::nullopt, {{"config.json", "{}"}}},
      {"old file replaced",
       [](const fs::path& dir) {
         write(dir / "tmp", "{\"new\":1}");
         write(dir / "config.json", "{\"old\":1}");
       },
       "tmp", "config.json", std::nullopt, {{"config.json", "{\"new\":1}"}}},
      {"missing source", [](const fs::path& dir) { write(dir / "config.json", "{}"); }, "tmp", "config.json",
       std::errc::no_such_file_or_directory, {{"config.json", "{}"}}},
      {"Chinese names",
       [](const fs::path& dir) {
         write(dir / utf8_path("新.json"), "新");
         write(dir / utf8_path("设置 ⚙.json"), "旧");
       },
       "新.json", "设置 ⚙.json", std::nullopt, {{"设置 ⚙.json", "新"}}},
  };
  run_moves(cases, platform::move_replacing);
}

TEST(FileWrites, WriteNewFileCreatesOnlyNewFiles) {
  // The explicit length of 30 keeps the NUL and the "end" after it, so a writer that stops at the
  // first NUL would fail the content check.
  const std::string text = std::string("{\"游戏\": \"原神 🎮\"}\n\0end", 30);
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir)> before;
    std::string file;
    std::optional<std::errc> error;
    std::vector<std::pair<std::string, std::string>> after;
  };
  // An existing file or folder at the name gives file_exists and is left unchanged. A missing
  // parent folder gives no_such_file_or_directory and creates nothing.
  const std::vector<Case> cases = {
      {"new file", [](const fs::path&) {}, "config.json", std::nullopt, {{"config.json", text}}},
      {"file there", [](const fs::path& dir) { write(dir / "config.json", "old"); }, "config.json",
       std::errc::file_exists, {{"config.json", "old"}}},
      {"folder there", [](const fs::path& dir) { fs::create_directory(dir / "config.json"); }, "config.json",
       std::errc::file_exists, {{"config.json", "<folder>"}}},
      {"missing folder", [](const fs::path&) {}, "gone/config.json", std::errc::no_such_file_or_directory, {}},
      {"Chinese name", [](const fs::path&) {}, "设置 ⚙.json", std::nullopt, {{"设置 ⚙.json", text}}},
  };
  // The writer without the flush to the disk keeps every other rule.
  const std::pair<const char*, std::function<std::error_code(const fs::path&)>> writers[] = {
      {"flushed", [&text](const fs::path& path) { return platform::write_new_file(path, text); }},
      {"unflushed", [&text](const fs::path& path) { return platform::write_new_file_unflushed(path, text); }},
  };
  // Every case runs once for each writer.
  for (const auto& [writer, write_file] : writers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(writer) + ", " + c.name);
      test_support::TempFolder temp;
      c.before(temp.path());
      const std::error_code error = write_file(temp.path() / utf8_path(c.file));
      if (c.error) {
        EXPECT_EQ(error, *c.error) << platform::file_error_text(error);
      } else {
        EXPECT_FALSE(error) << platform::file_error_text(error);
      }
      EXPECT_EQ(contents_of(temp.path()), c.after);
    }
  }
}

#ifndef _WIN32
TEST(FileWrites, WriteNewFileTakesTheGivenPermissionsPastTheUmask) {
  test_support::TempFolder temp;
  const auto asked = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  // The umask is set to 022 and restored before any ASSERT, so an early return cannot leave the
  // process mask changed. Under this mask the explicit permissions keep their group and others
  // write bits, while the call without permissions gives owner read-write and read for everyone
  // else.
  const mode_t old_mask = ::umask(022);
  const std::error_code error = platform::write_new_file(temp.path() / "a", "x", asked);
  const std::error_code plain = platform::write_new_file(temp.path() / "b", "x");
  ::umask(old_mask);
  ASSERT_FALSE(error);
  ASSERT_FALSE(plain);
  EXPECT_EQ(fs::status(temp.path() / "a").permissions(), asked);
  EXPECT_EQ(fs::status(temp.path() / "b").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}
#endif

TEST(FileReads, ReadWholeFileReadsRegularFilesOnly) {
  // The embedded NUL, the CR LF and the 40000 extra bytes check that the read is binary and whole,
  // not cut at a NUL or a buffer boundary.
  const std::string text = std::string("原神 🎮\0\r\n", 15) + std::string(40000, 'x');
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir)> before;
    std::string file;
    bool ok;
    bool missing;
    std::string text;  // the content, or for a refusal the start of the error text
  };
  // missing is true only when there is nothing to read: no file, no parent folder, or a link whose
  // target is gone. A folder or a FIFO is refused instead, with text naming its kind, while a link
  // to a regular file is followed.
  const std::vector<Case> cases = {
      {"file", [&](const fs::path& dir) { write(dir / "config.json", text); }, "config.json", true, false, text},
      {"empty file", [](const fs::path& dir) { write(dir / "config.json", ""); }, "config.json", true, false, ""},
      {"Chinese name", [&](const fs::path& dir) { write(dir / utf8_path("设置 ⚙.json"), text); }, "设置 ⚙.json", true,
       false, text},
      {"missing", [](const fs::path&) {}, "config.json", false, true, ""},
      {"missing folder", [](const fs::path&) {}, "gone/config.json", false, true, ""},
      {"folder", [](const fs::path& dir) { fs::create_directory(dir / "config.json"); }, "config.json", false, false,
       "不是普通文件（目录）"},
#ifndef _WIN32
      {"FIFO, never opened", [](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / "config.json").c_str(), 0600), 0); },
       "config.json", false, false, "不是普通文件（命名管道）"},
      // The user's own file may be a link, as /etc/os-release is on Debian.
      {"relative link to the file",
       [&](const fs::path& dir) {
         fs::create_directory(dir / "dotfiles");
         write(dir / "dotfiles" / "config.json", text);
         fs::create_symlink("dotfiles/config.json", dir / "config.json");
       },
       "config.json", true, false, text},
      {"dangling link", [](const fs::path& dir) { fs::create_symlink("gone.json", dir / "config.json"); },
       "config.json", false, true, ""},
      {"link to a FIFO",
       [](const fs::path& dir) {
         ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
         fs::create_symlink("pipe", dir / "config.json");
       },
       "config.json", false, false, "不是普通文件（命名管道）"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder temp;
    c.before(temp.path());
    const platform::FileContent content = platform::read_whole_file(temp.path() / utf8_path(c.file));
    EXPECT_EQ(content.ok, c.ok) << content.text;
    EXPECT_EQ(content.missing, c.missing) << content.text;
    // When a refusal text is expected, it is compared whole. For the missing cases any non-empty
    // system reason is enough.
    if (c.ok || !c.text.empty()) {
      EXPECT_EQ(content.text, c.text);
    } else {
      EXPECT_FALSE(content.text.empty());  // the system's reason
    }
  }
}

TEST(FileReads, ReadSmallFileTakesOnlyASmallRegularFileItself) {
  // The cap is 64 KiB. A file of exactly this size is read, and one byte more is refused.
  constexpr std::uintmax_t kCap = 64 * 1024;
  const std::string at_cap(kCap, 'x');
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir)> before;
    bool ok;
    std::string text;  // the content, or the start of the refusal
  };
  const std::vector<Case> cases = {
      {"small file", [](const fs::path& dir) { write(dir / "game.txt", "原神 🎮"); }, true, "原神 🎮"},
      {"exactly the cap", [&](const fs::path& dir) { write(dir / "game.txt", at_cap); }, true, at_cap},
      {"one byte over", [&](const fs::path& dir) { write(dir / "game.txt", at_cap + "y"); }, false, "文件过大"},
      {"huge sparse file",
       [](const fs::path& dir) {
         write(dir / "game.txt", "");
         // The file reports 100 MiB while holding no data, and it must still be refused as too
         // large.
         fs::resize_file(dir / "game.txt", std::uintmax_t{100} << 20);
       },
       false, "文件过大"},
      {"folder", [](const fs::path& dir) { fs::create_directory(dir / "game.txt"); }, false, "不是普通文件（目录）"},
#ifndef _WIN32
      {"FIFO, never opened", [](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / "game.txt").c_str(), 0600), 0); },
       false, "不是普通文件（命名管道）"},
      {"link to a readable file",
       [](const fs::path& dir) {
         write(dir / "elsewhere.txt", "secret");
         fs::create_symlink(dir / "elsewhere.txt", dir / "game.txt");
       },
       false, "不是普通文件（链接）"},
      {"dangling link", [](const fs::path& dir) { fs::create_symlink(dir / "not-yet.txt", dir / "game.txt"); }, false,
       "不是普通文件（链接）"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder temp;
    c.before(temp.path());
    const platform::FileContent content = platform::read_small_file(temp.path() / "game.txt", kCap);
    EXPECT_EQ(content.ok, c.ok) << content.text.substr(0, 80);
    if (c.ok) {
      EXPECT_EQ(content.text, c.text);
    } else {
      // Refusals are checked by their start, so the reader can add detail after the fixed text.
      EXPECT_TRUE(content.text.starts_with(c.text)) << content.text.substr(0, 80);
    }
  }
}

#ifndef _WIN32
TEST(FileReads, ReadSmallFileRefusesADeviceWithoutReadingIt) {
  // /dev/zero never ends: a read of it would fill memory until the cap.
  const platform::FileContent content = platform::read_small_file("/dev/zero", 64 * 1024);
  EXPECT_FALSE(content.ok);
  EXPECT_EQ(content.text, "不是普通文件（设备）");
}
#endif

// The write probe of a folder, with something already at its name.
TEST(FolderProbe, NeverWritesThroughWhatIsAlreadyThere) {
  static constexpr const char* kProbe = ".ravlo-write-test";
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir)> before;
    bool writable;
    std::vector<std::pair<std::string, std::string>> after;
  };
  // An empty file at the probe name is taken as a leftover probe: the probe succeeds and nothing
  // is left. A non-empty file or a folder is kept and the probe fails. A link at the name is
  // removed while its target stays intact.
  const std::vector<Case> cases = {
      {"nothing there", [](const fs::path&) {}, true, {}},
      {"empty file left by a probe", [](const fs::path& dir) { write(dir / kProbe, ""); }, true, {}},
      {"someone's file", [](const fs::path& dir) { write(dir / kProbe, "13 bytes here"); }, false,
       {{kProbe, "13 bytes here"}}},
      {"folder", [](const fs::path& dir) { fs::create_directory(dir / kProbe); }, false, {{kProbe, "<folder>"}}},
#ifndef _WIN32
      {"link to someone's file",
       [](const fs::path& dir) {
         write(dir / "notes.txt", "13 bytes here");
         fs::create_symlink(dir / "notes.txt", dir / kProbe);
       },
       true, {{"notes.txt", "13 bytes here"}}},
      {"dangling link",
       [](const fs::path& dir) { fs::create_symlink(dir / "not-yet.txt", dir / kProbe); }, true, {}},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder temp;
    c.before(temp.path());
    const common::Status probed = platform::probe_folder_write(temp.path(), kProbe);
    EXPECT_EQ(probed.ok(), c.writable) << (probed.ok() ? std::string() : probed.error());
    EXPECT_EQ(contents_of(temp.path()), c.after);
  }
}

#ifdef _WIN32
// A reparse point that is not a link (a cloud placeholder, a deduplicated
// file) is someone's file, even when it reads as empty.
TEST(FolderProbe, OnWindowsAReparsePointOtherThanALinkStays) {
  static constexpr const char* kProbe = ".ravlo-write-test";
  test_support::TempFolder temp;
  const fs::path probe = temp.path() / kProbe;
  write(probe, "");
  // FILE_FLAG_OPEN_REPARSE_POINT opens the file itself rather than anything it points to. Backup
  // semantics lets the reparse point be set on it.
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  REPARSE_GUID_DATA_BUFFER data{};
  data.ReparseTag = 0x0000BEEF;  // a tag of no one's: neither a link nor a mount point
  data.ReparseGuid = GUID{0x6d1b5a2c, 0x1f3e, 0x4c55, {0x9a, 0x1e, 0x2b, 0x7f, 0x33, 0x41, 0x5d, 0x60}};
  DWORD returned = 0;
  // Only the header is passed: a reparse point of this tag with no data.
  const BOOL set = DeviceIoControl(file, FSCTL_SET_REPARSE_POINT, &data, REPARSE_GUID_DATA_BUFFER_HEADER_SIZE,
                                   nullptr, 0, &returned, nullptr);
  CloseHandle(file);
  // A file system that won't store such a tag skips the test rather than failing it.
  if (!set) GTEST_SKIP() << "this system keeps no reparse point of that kind (" << GetLastError() << ")";

  // The probe must fail and leave the file in place, even though the file reads as empty.
  EXPECT_FALSE(platform::probe_folder_write(temp.path(), kProbe).ok());
  EXPECT_NE(GetFileAttributesW(probe.c_str()), INVALID_FILE_ATTRIBUTES) << "someone's file was removed";
}
#endif

TEST(FileWrites, ReplaceableFileRefusesWhatAWriteWouldNotTouch) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& file)> before;
    std::string refusal;  // empty: may be replaced
  };
#ifdef _WIN32
  // Both codes mean access denied: 5 on Windows and 13 on POSIX systems.
  const std::string denied = "(5)";
#else
  const std::string denied = "Permission denied (13)";
#endif
  // A missing file or a writable file may be replaced. A read-only file, a folder or a FIFO is
  // refused, with the error code at the end of the text.
  const std::vector<Case> cases = {
      {"nothing there", [](const fs::path&) {}, ""},
      {"writable file", [](const fs::path& file) { write(file, "{}"); }, ""},
      {"read-only file",
       [](const fs::path& file) {
         write(file, "{}");
         fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       denied},
#ifdef _WIN32
      {"folder", [](const fs::path& file) { fs::create_directory(file); }, "(5)"},
#else
      {"folder", [](const fs::path& file) { fs::create_directory(file); }, "Is a directory (21)"},
      {"FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "不是普通文件（命名管道）"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder temp;
    const fs::path file = temp.path() / utf8_path("设置.json");
    c.before(file);
    const auto replaceable = platform::replaceable_file(file);
    if (c.refusal.empty()) {
      EXPECT_TRUE(replaceable.ok()) << replaceable.error();
    } else {
      ASSERT_FALSE(replaceable.ok());
      // Windows words its messages itself: the code is what stays put.
      EXPECT_TRUE(replaceable.error().ends_with(c.refusal)) << replaceable.error();
    }
    // Owner permissions are restored so the temp folder can remove a read-only file. The error is
    // ignored because some cases leave no file.
    std::error_code ignored;
    fs::permissions(file, fs::perms::owner_all, ignored);
  }
}

#ifndef _WIN32
// On success replaceable_file returns the old file's mode, for the replacement to keep.
TEST(FileWrites, ReplaceableFileGivesTheModeTheNewFileKeeps) {
  test_support::TempFolder temp;
  const fs::path file = temp.path() / "config.json";
  write(file, "{}");
  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(file, mode);
  const auto replaceable = platform::replaceable_file(file);
  ASSERT_TRUE(replaceable.ok()) << replaceable.error();
  EXPECT_EQ(replaceable.value(), mode);
}
#endif

}  // namespace

namespace {

// A locked folder followed through a rename and a removal by its descriptor.
TEST(FolderLockPlace, FollowsTheFolderWhereverItGoes) {
  test_support::TempFolder temp;
  const fs::path folder = temp.path() / utf8_path("录像 1");
  fs::create_directory(folder);
  // acquire returns a Result holding the lock, or an error text.
  auto lock = platform::FolderLock::acquire(folder);
  ASSERT_TRUE(lock.ok()) << lock.error();

  // place() reports where the locked folder is right now. Kind::At comes with its current path.
  platform::FolderPlace place = lock.value().place();
  ASSERT_EQ(place.kind, platform::FolderPlace::Kind::At);
  EXPECT_TRUE(fs::equivalent(place.path, folder));
#ifndef _WIN32
  // Windows keeps a folder with an open file in it where it is.
  const fs::path moved = temp.path() / utf8_path("改名了");
  // After the rename, place() gives the new canonical path, not the path passed to acquire.
  fs::rename(folder, moved);
  place = lock.value().place();
  ASSERT_EQ(place.kind, platform::FolderPlace::Kind::At);
  EXPECT_EQ(place.path, fs::canonical(moved));

  // Once the folder is removed, place() reports Deleted instead of a path.
  fs::remove(moved);
  EXPECT_EQ(lock.value().place().kind, platform::FolderPlace::Kind::Deleted);
#endif
}

}  // namespace

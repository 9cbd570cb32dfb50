// check_dir, make_dir, open_folder, pick_dir.
#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/path_text.h"
#include "main/commands/commands.h"
#include "unit/commands/fake_context.h"

namespace ravlo::test {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder that holds a "videos" folder and a one-byte "file.txt",
// and a fake context whose settings file lives in that folder.
class FolderCommandsTest : public ::testing::Test {
 protected:
  FolderCommandsTest() {
    // 3 << 30 bytes is exactly 3 GiB, which check_dir reports as free_gb 3.0.
    ctx.free_bytes = 3ull << 30;
    fs::create_directories(dir / "videos");
    write_text(dir / "file.txt", "x");
  }
  // Parses check_dir's text reply as JSON so that single fields can be compared.
  nlohmann::json check(const std::string& path) { return nlohmann::json::parse(check_dir(ctx, path).value()); }

  TempDir dir;
  FakeContext ctx{sample_config(), dir / "config.json"};
};

#ifdef _WIN32
constexpr const char* kRelative = "请填写完整路径，比如 D:\\Videos\\Ravlo";
// Wine shows the Linux root as drive Z:, and nobody creates files in /proc/self.
constexpr const char* kUnwritable = "Z:\\proc\\self";
#else
constexpr const char* kRelative = "请填写完整路径，比如 /home/你的用户名/Videos/Ravlo";
constexpr const char* kUnwritable = "/proc/self";
#endif

TEST_F(FolderCommandsTest, CheckDirFindings) {
  struct Case {
    std::string path;
    bool exists;
    nlohmann::json error;
    fs::path free_asked;
  };
  const std::string videos = common::path_to_utf8(dir / "videos");
  // Surrounding ASCII, full-width and no-break spaces are trimmed, and a missing path is measured
  // at its nearest existing folder. A file exists but is refused, and is measured at itself. Empty
  // and relative texts get the full-path hint and are measured as written; "./" is among them even
  // though it names a folder.
  const std::vector<Case> cases = {
      {videos, true, nullptr, dir / "videos"},
      {" \t" + videos + "\u3000\u00a0", true, nullptr, dir / "videos"},
      {common::path_to_utf8(dir / "videos" / "new" / "deeper"), false, nullptr, dir / "videos"},
      {common::path_to_utf8(dir / "file.txt"), true, "这是一个文件，不是文件夹", dir / "file.txt"},
      {"", false, kRelative, ""},
      {"Videos", false, kRelative, "Videos"},
      {"./", true, kRelative, "./"},
  };
  for (const auto& c : cases) {
    // free_asked records every free-space query, so it is cleared before each case to prove there
    // is exactly one query per check.
    ctx.free_asked.clear();
    auto reply = check(c.path);
    EXPECT_EQ(reply["exists"], c.exists) << c.path;
    EXPECT_EQ(reply["error"], c.error) << c.path;
    EXPECT_EQ(reply["free_gb"], 3.0) << c.path;
    ASSERT_EQ(ctx.free_asked.size(), 1u) << c.path;
    EXPECT_EQ(ctx.free_asked[0], c.free_asked) << c.path;
  }
  // Key order and the number form of the reply.
  EXPECT_EQ(check_dir(ctx, videos).value(), R"({"exists":true,"free_gb":3.0,"error":null})");
  ctx.free_bytes = 5'326'766'080;  // 4.96... GiB
  // free_gb is the byte count divided by 2^30, with no rounding.
  EXPECT_EQ(check(videos)["free_gb"].get<double>(), 5'326'766'080 / 1073741824.0);
  // The probe file used to test writing is gone after the check.
  EXPECT_FALSE(fs::exists(dir / "videos" / kProbeFileName));
}

TEST_F(FolderCommandsTest, CheckDirReportsAFolderWithoutWriteAccess) {
  LogCapture logs;
  // Nobody, root included, can create a file here.
  auto reply = check(kUnwritable);
  EXPECT_EQ(reply["exists"], true);
  EXPECT_EQ(reply["error"], "这个文件夹没有写入权限");
  auto records = logs.records();
  // A failed write check logs exactly one warning.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, common::LogLevel::Warn);
  EXPECT_EQ(records[0].target, "ravlo");
  // rfind at position 0 is a prefix test. The message must start with the path and a full-width
  // colon, and the OS reason after it is not pinned.
  EXPECT_EQ(records[0].message.rfind(fmt::format("保存目录不可写 {}：", kUnwritable), 0), 0u) << records[0].message;
}

#ifndef _WIN32
// check_dir as a user without root's power to read past permissions: the
// test itself when it is not root, else a child that becomes "nobody". None
// when that is impossible here.
std::optional<std::string> check_dir_unprivileged(CommandContext& ctx, const fs::path& path) {
  // Without root the test runs the check itself, but only if access() fails; if the path can still
  // be reached, nothing is proven.
  if (::geteuid() != 0) {
    if (::access(path.c_str(), F_OK) == 0) return std::nullopt;  // we can read past it anyway
    return check_dir(ctx, common::path_to_utf8(path)).value();
  }
  // The pipe carries the child's reply text back to the parent, because the child's memory is lost
  // at _exit.
  int pipe_ends[2] = {-1, -1};
  if (::pipe(pipe_ends) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    // 65534 serves as both the user and the group of "nobody".
    constexpr uid_t kNobody = 65534;
    std::string text = "impossible";
    // Supplementary groups are dropped first and the gid before the uid, because after setuid the
    // process can no longer change either. access() must then fail, or the path is still reachable
    // and the check would prove nothing.
    if (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 &&
        ::access(path.c_str(), F_OK) != 0) {
      text = check_dir(ctx, common::path_to_utf8(path)).value();
    }
    (void)!::write(pipe_ends[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string text;
  char buffer[512];
  // read returns 0 only once every write end is closed. The parent closed its own write end above,
  // so EOF comes when the child exits.
  for (ssize_t got = 0; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A failed fork, a child that could not drop its rights or still reached the path, and an empty
  // reply all give none.
  if (child < 0 || text == "impossible" || text.empty()) return std::nullopt;
  return text;
}

TEST_F(FolderCommandsTest, CheckDirTellsAPathItCannotReachFromAMissingOne) {
  const fs::path locked = dir / "locked";
  fs::create_directories(locked / "Ravlo");
  // Others may pass through the temporary folder, so the unprivileged child gets as far as
  // "locked", and only that folder's empty mode blocks it.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(locked, fs::perms::none);
  const auto reply = check_dir_unprivileged(ctx, locked / "Ravlo");
  // Permissions are restored before the skip or any assertion can end the test.
  fs::permissions(locked, fs::perms::owner_all);
  if (!reply) GTEST_SKIP() << "no user here is kept out by permissions";
  const auto json = nlohmann::json::parse(*reply);
  // A path that cannot be reached gets the OS reason and exists false, not the missing-folder
  // answer, while free_gb still comes from the fake.
  EXPECT_EQ(json["error"], "无法访问这个路径：Permission denied") << *reply;
  EXPECT_EQ(json["exists"], false);
  EXPECT_EQ(json["free_gb"], 3.0);
}
#endif

TEST_F(FolderCommandsTest, MakeDir) {
  const auto deep = dir / "a" / "b" / "c";
  // Leading spaces and a trailing U+3000 are trimmed, and every missing level is created.
  EXPECT_EQ(make_dir(ctx, "  " + common::path_to_utf8(deep) + "\u3000").value(), "null");
  EXPECT_TRUE(fs::is_directory(deep));
  // An existing folder is not an error, and a blank text also answers null.
  EXPECT_EQ(make_dir(ctx, common::path_to_utf8(deep)).value(), "null");
  EXPECT_EQ(make_dir(ctx, " \u3000 ").value(), "null");

  LogCapture logs;
  // A folder below a regular file cannot be created.
  const std::string raw = " " + common::path_to_utf8(dir / "file.txt" / "sub") + " ";
  auto reply = make_dir(ctx, raw);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "新建失败：Not a directory");
  auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, common::LogLevel::Warn);
  // The log keeps the raw untrimmed text, spaces included, while the reply holds only the reason.
  EXPECT_EQ(records[0].message, "新建目录失败 " + raw + "：Not a directory");
}

TEST_F(FolderCommandsTest, PickDirStartsAtTheNearestExistingFolder) {
  struct Case {
    std::string current;
    std::optional<fs::path> start;
  };
  // A file opens the picker at its parent, a missing path (after trimming) at its nearest existing
  // folder, and an empty text at no folder.
  for (const auto& c : {Case{common::path_to_utf8(dir / "file.txt"), dir.path()},
                        Case{" " + common::path_to_utf8(dir / "videos" / "missing" / "x"), dir / "videos"},
                        Case{"", std::nullopt}}) {
    auto reply = pick_dir(ctx, c.current);
    // When nothing is picked the reply is JSON null.
    EXPECT_EQ(reply.value(), "null") << c.current;
    EXPECT_EQ(ctx.picker_title, "选择保存目录");
    EXPECT_EQ(ctx.picker_start, c.start) << c.current;
  }
  // A picked folder comes back as a JSON string.
  ctx.picked = std::optional<std::string>("/mnt/录像");
  EXPECT_EQ(pick_dir(ctx, "").value(), R"("/mnt/录像")");
}

// A converted name would name another folder: the pick fails, and says why
// in the log.
TEST_F(FolderCommandsTest, PickDirOfAFolderNamedOutsideUtf8Fails) {
  LogCapture logs;
  ctx.picked = std::optional<std::string>("/mnt/caf\xe9");
  auto reply = pick_dir(ctx, "");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "path contains invalid UTF-8 characters");
  auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, common::LogLevel::Warn);
  // The log shows the bad byte as U+FFFD, while the reply refuses the pick.
  EXPECT_EQ(records[0].message, "选择的目录名不是 UTF-8，未采用：/mnt/caf\uFFFD");
}

// Linux says that no file manager is there; Windows ignores a failure to
// start Explorer and answers null.
TEST_F(FolderCommandsTest, OpenFolderAnswersAFailedStartAsThisSystemDoes) {
  std::vector<Reply> replies;
  // The fake's file manager succeeds by default.
  open_folder(ctx, [&](Reply reply) { replies.push_back(std::move(reply)); });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].value(), "null");

  ctx.file_manager_error = "No application is registered as handling this file";
  open_folder(ctx, [&](Reply reply) { replies.push_back(std::move(reply)); });
  ASSERT_EQ(replies.size(), 2u);
#ifdef _WIN32
  ASSERT_TRUE(replies[1].ok()) << replies[1].error();
  EXPECT_EQ(replies[1].value(), "null");
#else
  ASSERT_FALSE(replies[1].ok());
  EXPECT_EQ(replies[1].error(), "没有可用的文件管理器：No application is registered as handling this file");
#endif
  // Both calls reached the file manager, whatever each one replied.
  EXPECT_EQ(ctx.output_folder_opened, 2);
}

}  // namespace
}  // namespace ravlo::test

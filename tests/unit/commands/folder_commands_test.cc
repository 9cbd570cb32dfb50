// check_dir, make_dir, open_folder, pick_dir.
#include <gtest/gtest.h>

#include "main/commands/commands.h"
#include "unit/commands/fake_context.h"

namespace ravlo::test {
namespace {

namespace fs = std::filesystem;

class FolderCommandsTest : public ::testing::Test {
 protected:
  FolderCommandsTest() {
    ctx.free_bytes = 3ull << 30;
    fs::create_directories(dir / "videos");
    write_text(dir / "file.txt", "x");
  }
  nlohmann::json check(const std::string& path) { return nlohmann::json::parse(check_dir(ctx, path).value()); }

  TempDir dir;
  FakeContext ctx{sample_config(), dir / "config.json"};
};

constexpr const char* kRelative = "请填写完整路径，比如 /home/你的用户名/Videos/Ravlo";

TEST_F(FolderCommandsTest, CheckDirFindings) {
  struct Case {
    std::string path;
    bool exists;
    nlohmann::json error;
    fs::path free_asked;
  };
  const std::string videos = (dir / "videos").string();
  const std::vector<Case> cases = {
      {videos, true, nullptr, dir / "videos"},
      {" \t" + videos + "\u3000\u00a0", true, nullptr, dir / "videos"},
      {(dir / "videos" / "new" / "deeper").string(), false, nullptr, dir / "videos"},
      {(dir / "file.txt").string(), true, "这是一个文件，不是文件夹", dir / "file.txt"},
      {"", false, kRelative, ""},
      {"Videos", false, kRelative, "Videos"},
      {"./", true, kRelative, "./"},
  };
  for (const auto& c : cases) {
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
  EXPECT_EQ(check(videos)["free_gb"].get<double>(), 5'326'766'080 / 1073741824.0);
  EXPECT_FALSE(fs::exists(dir / "videos" / kProbeFileName));
}

TEST_F(FolderCommandsTest, CheckDirReportsAFolderWithoutWriteAccess) {
  LogCapture logs;
  // Nobody, root included, can create a file here.
  auto reply = check("/proc/self");
  EXPECT_EQ(reply["exists"], true);
  EXPECT_EQ(reply["error"], "这个文件夹没有写入权限");
  auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, framework::LogLevel::Warn);
  EXPECT_EQ(records[0].target, "ravlo");
  EXPECT_EQ(records[0].message.rfind("保存目录不可写 /proc/self：", 0), 0u) << records[0].message;
}

TEST_F(FolderCommandsTest, MakeDir) {
  const auto deep = dir / "a" / "b" / "c";
  EXPECT_EQ(make_dir(ctx, "  " + deep.string() + "\u3000").value(), "null");
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(make_dir(ctx, deep.string()).value(), "null");
  EXPECT_EQ(make_dir(ctx, " \u3000 ").value(), "null");

  LogCapture logs;
  const std::string raw = " " + (dir / "file.txt" / "sub").string() + " ";
  auto reply = make_dir(ctx, raw);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "新建失败：Not a directory");
  auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, framework::LogLevel::Warn);
  EXPECT_EQ(records[0].message, "新建目录失败 " + raw + "：Not a directory");
}

TEST_F(FolderCommandsTest, PickDirStartsAtTheNearestExistingFolder) {
  struct Case {
    std::string current;
    std::optional<fs::path> start;
  };
  for (const auto& c : {Case{(dir / "file.txt").string(), dir.path()},
                        Case{" " + (dir / "videos" / "missing" / "x").string(), dir / "videos"},
                        Case{"", std::nullopt}}) {
    auto reply = pick_dir(ctx, c.current);
    EXPECT_EQ(reply.value(), "null") << c.current;
    EXPECT_EQ(ctx.picker_title, "选择保存目录");
    EXPECT_EQ(ctx.picker_start, c.start) << c.current;
  }
  ctx.picked = std::optional<std::string>("/mnt/录像");
  EXPECT_EQ(pick_dir(ctx, "").value(), R"("/mnt/录像")");
}

TEST_F(FolderCommandsTest, OpenFolder) {
  EXPECT_EQ(open_folder(ctx).value(), "null");
  EXPECT_EQ(ctx.output_folder_opened, 1);
}

}  // namespace
}  // namespace ravlo::test

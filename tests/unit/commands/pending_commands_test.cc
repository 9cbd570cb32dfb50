// get_pending, get_save_state, resolve_pending, reveal_save.
#include <gtest/gtest.h>

#include "common/path_text.h"
#include "main/commands/commands.h"
#include "unit/commands/fake_context.h"

namespace ravlo::test {
namespace {

namespace fs = std::filesystem;

class PendingCommandsTest : public ::testing::Test {
 protected:
  // Stores the list through update_config, then deletes the file and zeroes the write count, so a
  // test sees only the writes made by the commands it calls.
  void set_pending(std::vector<fs::path> pending) {
    (void)ctx.update_config([&](config::Config& current) { current.pending = std::move(pending); });
    fs::remove(dir / "config.json");
    ctx.config_writes = 0;
  }
  std::vector<fs::path> pending() { return ctx.config_snapshot().pending; }
  fs::path video(const std::string& name) {
    write_text(dir / name, "video");
    return dir / name;
  }

  TempDir dir;
  FakeContext ctx{sample_config(), dir / "config.json"};
};

TEST_F(PendingCommandsTest, FilesThatAreGoneLeaveTheListOnceAndOnlyThen) {
#ifdef _WIN32
  GTEST_SKIP() << "the case needs a symbolic link loop, which mingw cannot make";
#endif
  const auto kept = video("kept.mp4");
  fs::create_symlink("loop", dir / "loop");  // cannot be looked at: ELOOP, stays
  // "deleted.mp4" never existed and the last entry lies below a regular file; both count as gone.
  set_pending({kept, dir / "deleted.mp4", dir / "loop", dir / "kept.mp4" / "below-a-file.mp4"});

  const std::string expected = nlohmann::json({common::path_to_utf8(kept), common::path_to_utf8(dir / "loop")}).dump();
  EXPECT_EQ(get_pending(ctx).value(), expected);
  // Dropping entries rewrote the settings file.
  EXPECT_TRUE(fs::exists(dir / "config.json"));
  EXPECT_EQ(pending(), (std::vector<fs::path>{kept, dir / "loop"}));

  fs::remove(dir / "config.json");
  EXPECT_EQ(get_pending(ctx).value(), expected);
  EXPECT_FALSE(fs::exists(dir / "config.json"));  // nothing dropped: nothing written
}

TEST_F(PendingCommandsTest, SaveStateHoldsTheChoiceAndThePrunedList) {
  const auto a = video("a.mp4");
  set_pending({a, dir / "gone.mp4"});
  // With no choice waiting, active is null, and the pending list is already pruned of gone.mp4.
  EXPECT_EQ(get_save_state(ctx).value(), R"({"active":null,"pending":[)" + nlohmann::json(common::path_to_utf8(a)).dump() + "]}");
  // Per the expected JSON, the fields are session_id, choice_id, first_game, last_game,
  // default_name, out_dir and monitor_name.
  ctx.choice = recorder::PendingChoice{3, 7, "LOL", "Apex", "LOL_2025", "/v", std::nullopt};
  EXPECT_EQ(get_save_state(ctx).value(),
            R"({"active":{"session_id":3,"choice_id":7,"first_game":"LOL","last_game":"Apex","default_name":"LOL_2025",)"
            R"("out_dir":"/v","monitor_name":null},"pending":[)" +
                nlohmann::json(common::path_to_utf8(a)).dump() + "]}");
  ctx.choice->monitor_name = "HDMI-1";
  EXPECT_NE(get_save_state(ctx).value().find(R"("monitor_name":"HDMI-1")"), std::string::npos);
}

TEST_F(PendingCommandsTest, RenameRules) {
  struct Case {
    const char* file;
    const char* name;
    const char* final_name;
  };
  // These two taken names force numbered suffixes.
  write_text(dir / "新名字.mp4", "taken");
  write_text(dir / "recording.mp4", "taken");
  // The cases run in order in the same folder. The blank name finds "recording.mp4" and the
  // previous case's "recording (2).mp4" both taken, so it gets (3). ".mp4" is appended even to a
  // name that already ends in it. ':' becomes '-' and '?' becomes '_', spaces are trimmed, and a
  // name that differs from its own file only in case is no clash.
  const std::vector<Case> cases = {
      {"one.mp4", "新名字", "新名字 (2).mp4"},
      {"two.mp4", "clip.mp4", "clip.mp4.mp4"},
      {"three.mp4", "", "recording (2).mp4"},
      {"four.mp4", "   ", "recording (3).mp4"},
      {"five.mp4", "a:b?c", "a-b_c.mp4"},
      {"six.mp4", "  six ", "six.mp4"},
      {"Seven.mp4", "seven", "seven.mp4"},
  };
  for (const auto& c : cases) {
    const auto file = video(c.file);
    set_pending({file});
    auto reply = resolve_pending(ctx, common::path_to_utf8(file), std::string(c.name));
    ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
    EXPECT_EQ(reply.value(), nlohmann::json(common::path_to_utf8(dir / c.final_name)).dump()) << c.name;
    EXPECT_EQ(read_text(dir / c.final_name), "video") << c.name;
    EXPECT_TRUE(pending().empty()) << c.name;
    EXPECT_TRUE(fs::exists(dir / "config.json")) << c.name;
  }
  EXPECT_EQ(read_text(dir / "新名字.mp4"), "taken");
  EXPECT_EQ(read_text(dir / "recording.mp4"), "taken");
}

TEST_F(PendingCommandsTest, TheSamePathLeavesEveryEntryHowEverItIsWritten) {
  const auto file = video("game.mp4");
  const auto other = video("other.mp4");
  // The list holds the same file twice: once clean, and once with a doubled slash and a ".".
  const std::string messy = common::path_to_utf8(dir.path()) + "//./game.mp4";
  set_pending({file, other, common::path_from_utf8(messy)});
  auto reply = resolve_pending(ctx, (common::path_to_utf8(dir.path()) + "/./game.mp4"), std::string("game"));
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The reply is the path text as sent, not a normalized form.
  EXPECT_EQ(reply.value(), nlohmann::json(common::path_to_utf8(dir.path()) + "/./game.mp4").dump());
  // Both spellings of the file leave the list in a single write.
  EXPECT_EQ(pending(), std::vector<fs::path>{other});
  EXPECT_EQ(ctx.config_writes, 1);
  // Both separator kinds match and doubled separators collapse, but case, and absolute against
  // relative, still matter.
  EXPECT_TRUE(same_path("C:\\v\\a.mp4", "C:/v//a.mp4"));
  EXPECT_FALSE(same_path("/v/A.mp4", "/v/a.mp4"));
  EXPECT_FALSE(same_path("/v/a.mp4", "v/a.mp4"));
}

TEST_F(PendingCommandsTest, OnlyListedRecordingsAreTouched) {
  const auto file = video("private.mp4");
  set_pending({video("listed.mp4")});
  // A new name and no name (a discard) are both refused.
  for (const std::optional<std::string>& name : {std::optional<std::string>("x"), std::optional<std::string>()}) {
    auto reply = resolve_pending(ctx, common::path_to_utf8(file), name);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "这个录像不在待命名列表里");
  }
  EXPECT_EQ(read_text(file), "video");
  EXPECT_TRUE(ctx.recycled.empty());
  EXPECT_EQ(ctx.config_writes, 0);
}

TEST_F(PendingCommandsTest, Discard) {
  const auto file = video("bad.mp4");
  set_pending({file});
  // The fake recycle bin fails on request.
  ctx.recycle_works = false;
  LogCapture logs;
  auto reply = resolve_pending(ctx, common::path_to_utf8(file), std::nullopt);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "移到回收站失败");
  // A failed discard keeps the entry and writes nothing.
  EXPECT_EQ(pending(), std::vector<fs::path>{file});
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].message, "移到回收站失败：" + common::path_to_utf8(file));
  EXPECT_EQ(ctx.config_writes, 0);

  ctx.recycle_works = true;
  reply = resolve_pending(ctx, common::path_to_utf8(file), std::nullopt);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value(), "null");
  EXPECT_TRUE(pending().empty());
  // A successful discard removes both the file and its entry.
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(PendingCommandsTest, AFailedRenameChangesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "not yet on Windows: the expected texts are the Linux error wording";
#endif
  const auto missing = dir / "vanished.mp4";
  set_pending({missing});
  LogCapture logs;
  auto reply = resolve_pending(ctx, common::path_to_utf8(missing), std::string("new"));
  ASSERT_FALSE(reply.ok());
  // Renaming a vanished file fails with the OS reason.
  EXPECT_EQ(reply.error(), "改名失败：No such file or directory");
  EXPECT_EQ(pending(), std::vector<fs::path>{missing});
  ASSERT_EQ(logs.records().size(), 1u);
  // The log names both the source and the target, and the target has ".mp4" added.
  EXPECT_EQ(logs.records()[0].message,
            "改名失败 " + common::path_to_utf8(missing) + " -> " + common::path_to_utf8(dir / "new.mp4") + "：No such file or directory");
}

TEST_F(PendingCommandsTest, RevealSaveOnlyWithWork) {
  // Without pending work no focus is requested.
  EXPECT_EQ(reveal_save(ctx).value(), "null");
  EXPECT_EQ(ctx.focus_requests, 0);
  ctx.pending_work = true;
  EXPECT_EQ(reveal_save(ctx).value(), "null");
  EXPECT_EQ(ctx.focus_requests, 1);
}

}  // namespace
}  // namespace ravlo::test

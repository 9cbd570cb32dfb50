// get_config, set_config, preview_name, autostart_status, recording_status.
#include <gtest/gtest.h>

#include "main/commands/commands.h"
#include "unit/commands/fake_context.h"

namespace ravlo::test {
namespace {

class SettingsCommandsTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeContext ctx{sample_config(), dir / "config.json"};
};

TEST_F(SettingsCommandsTest, SetConfigKeepsTheProgramsPendingListAndRecordingMarker) {
  (void)ctx.update_config([](config::Config& current) {
    current.pending = {"/v/a.mp4", "/v/b.mp4"};
    current.recording = std::filesystem::path("/v/.ravlo-tmp/1700000000");
  });
  auto edited = sample_config();
  edited.resolution = 720;
  edited.pending = {};
  edited.recording = std::nullopt;
  // set_config takes every field from the edit except the stored pending list and recording
  // marker.
  auto reply = set_config(ctx, edited);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value(), "null");
  const auto stored = ctx.config_snapshot();
  EXPECT_EQ(stored.resolution, 720u);
  EXPECT_EQ(stored.pending, (std::vector<std::filesystem::path>{"/v/a.mp4", "/v/b.mp4"}));
  EXPECT_EQ(stored.recording, std::filesystem::path("/v/.ravlo-tmp/1700000000"));
  EXPECT_EQ(get_config(ctx).value(), config::config_to_json(stored).value());
  // The file is pretty-printed, with a space after each colon.
  EXPECT_NE(read_text(dir / "config.json").find("\"resolution\": 720"), std::string::npos);
  EXPECT_TRUE(ctx.autostart_applied.empty());  // unchanged switch: not looked at
}

TEST_F(SettingsCommandsTest, AutostartIsAppliedOnlyWhenItChanged) {
  auto edited = sample_config();
  edited.autostart = true;
  ASSERT_TRUE(set_config(ctx, edited).ok());
  // The second call sends the same switch value, so autostart is applied only once.
  ASSERT_TRUE(set_config(ctx, edited).ok());
  EXPECT_EQ(ctx.autostart_applied, std::vector<bool>{true});
  EXPECT_TRUE(ctx.config_snapshot().autostart);
}

// Each system names where its autostart entries are usually blocked.
#ifdef _WIN32
constexpr const char* kAutostartFailure =
    "开机自启设置失败，其他设置已保存。请在火绒、360 等安全软件里放行 Ravlo 后重试。"
    "（自启动项：denied；systemd 用户服务：denied）";
#else
constexpr const char* kAutostartFailure =
    "开机自启设置失败，其他设置已保存。请检查 ~/.config/autostart 和 ~/.config/systemd/user 是否可写后重试。"
    "（自启动项：denied；systemd 用户服务：denied）";
#endif

TEST_F(SettingsCommandsTest, FailedAutostartStoresTheModeInForceAndEverythingElse) {
  struct Case {
    bool was;
    bool wanted;
    platform::AutostartMode in_force;
    bool stored;
  };
  // Each case gives the switch before, the switch wanted, the mode the fake reports as in force,
  // and what gets stored. The stored switch follows the mode in force, false only for Off, not the
  // wish.
  for (const auto& c : {Case{false, true, platform::AutostartMode::Off, false},
                        Case{true, false, platform::AutostartMode::Registry, true},
                        Case{false, true, platform::AutostartMode::StartupFolder, true}}) {
    (void)ctx.update_config([&](config::Config& current) { current.autostart = c.was; });
    ctx.autostart_error = "自启动项：denied；systemd 用户服务：denied";
    ctx.mode = c.in_force;
    auto edited = sample_config();
    edited.autostart = c.wanted;
    edited.name_template = "${game}-edited";
    auto reply = set_config(ctx, edited);
    ASSERT_FALSE(reply.ok());
    // The reply gives a platform-specific hint and appends the fake's error text.
    EXPECT_EQ(reply.error(), kAutostartFailure);
    EXPECT_EQ(ctx.config_snapshot().autostart, c.stored);
    // Other edited fields are saved in spite of the failure.
    EXPECT_EQ(ctx.config_snapshot().name_template, "${game}-edited");
  }
}

TEST_F(SettingsCommandsTest, AnUnwritableSettingsFileIsReportedFirst) {
  // The settings file's folder does not exist, so the write fails.
  FakeContext unwritable(sample_config(), dir / "missing-folder" / "config.json");
  unwritable.autostart_error = "denied";
  auto edited = sample_config();
  edited.autostart = true;
  edited.resolution = 1440;
  auto reply = set_config(unwritable, edited);
  ASSERT_FALSE(reply.ok());
  // The save failure is reported instead of the autostart error, as a prefix followed by a
  // non-empty reason.
  EXPECT_EQ(reply.error().rfind("保存设置失败：", 0), 0u) << reply.error();
  EXPECT_GT(reply.error().size(), std::string("保存设置失败：").size());
  // The shared settings take the record all the same.
  EXPECT_EQ(unwritable.config_snapshot().resolution, 1440u);
}

TEST_F(SettingsCommandsTest, PreviewName) {
  struct Case {
    const char* tpl;
    const char* game;
    const char* reply;
  };
  // The colons of the time pattern come out as '-' and a quote in the game name as '_'. An empty
  // template falls back to "recording", and ".mp4" is always appended.
  for (const auto& c : {Case{"${game}_${time:YYYY-MM-DD HH:mm:ss}", "LOL", R"("LOL_2025-01-02 13-04-05.mp4")"},
                        Case{"clip.mp4", "LOL", R"("clip.mp4.mp4")"},
                        Case{"", "LOL", R"("recording.mp4")"},
                        Case{"${game}", "a\"b", R"("a_b.mp4")"}}) {
    EXPECT_EQ(preview_name(ctx, c.tpl, c.game).value(), c.reply) << c.tpl;
  }
}

TEST_F(SettingsCommandsTest, StatusReplies) {
  // The default status is idle, and each kind carries its own fields.
  EXPECT_EQ(recording_status(ctx).value(), R"({"kind":"idle"})");
  ctx.status = recorder::RecordingStatus::recording_game("无畏契约");
  EXPECT_EQ(recording_status(ctx).value(), R"({"kind":"game","game":"无畏契约"})");
  ctx.status = recorder::RecordingStatus::waiting_choice("LOL");
  EXPECT_EQ(recording_status(ctx).value(), R"({"kind":"waiting_choice","game":"LOL"})");
  ctx.status = recorder::RecordingStatus::desktop("LOL", "HDMI-1");
  EXPECT_EQ(recording_status(ctx).value(), R"({"kind":"desktop","from_game":"LOL","monitor_name":"HDMI-1"})");

  // Each autostart mode answers as a JSON string.
  for (auto [mode, text] : {std::pair{platform::AutostartMode::Off, R"("off")"},
                            std::pair{platform::AutostartMode::Registry, R"("registry")"},
                            std::pair{platform::AutostartMode::StartupFolder, R"("startup_folder")"}}) {
    ctx.mode = mode;
    EXPECT_EQ(autostart_status(ctx).value(), text);
  }
}

TEST_F(SettingsCommandsTest, APathThatIsNotUtf8FailsTheReply) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows paths are UTF-16: there is no such path";
#endif
  (void)ctx.update_config([](config::Config& current) { current.out_dir = std::string("/v/\xff\xfe"); });
  // A folder name that is not UTF-8 fails the whole reply, unlike list_windows, which repairs bad
  // bytes.
  auto reply = get_config(ctx);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace ravlo::test

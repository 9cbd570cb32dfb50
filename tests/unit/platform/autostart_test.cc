/*
 * Drives the system-neutral autostart logic through a fake AutostartWays. apply_autostart_with
 * turns autostart on by trying the primary way and then the fallback, and turns it off by removing
 * both. autostart_mode_of reads the current state, and repair_autostart_with restores a setup that
 * has gone missing. The fixture installs a log sink that keeps each record's level, target and
 * message, so every case checks the exact order of calls on the fake and the exact log lines.
 */
#include "platform/common/autostart.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "common/log/log.h"

namespace {

using platform::AutostartMode;

// Two ways whose outcomes a case sets; remembers the calls in order.
class FakeWays final : public platform::AutostartWays {
 public:
  // A Result rather than a bool, so a case can make reading the primary way fail outright.
  common::Result<bool> enabled = false;
  bool fallback_present = false;
  bool switched_off = false;
  // An empty string means the matching call succeeds. Any other text becomes that call's error.
  std::string enable_error, disable_error, write_error, remove_error;
  // Only the four changing calls are recorded. The read calls never are, so an empty list proves
  // that a path only read.
  std::vector<std::string> calls;

  common::Result<bool> primary_enabled() override { return enabled; }
  common::Status enable_primary() override { return outcome("enable_primary", enable_error); }
  common::Status disable_primary() override { return outcome("disable_primary", disable_error); }
  bool primary_switched_off() override { return switched_off; }
  bool fallback_exists() override { return fallback_present; }
  common::Status write_fallback() override { return outcome("write_fallback", write_error); }
  common::Status remove_fallback() override { return outcome("remove_fallback", remove_error); }
  // Both messages repeat the errors they are given, so a case can see which error was passed and
  // in what order.
  std::string fallback_warning(const std::string& e1) const override { return fmt::format("warn[{}]", e1); }
  std::string both_failed(const std::string& e1, const std::string& e2) const override {
    return fmt::format("both[{}|{}]", e1, e2);
  }

 private:
  // The call is recorded before its outcome is chosen, so a failed call still shows up in calls.
  common::Status outcome(const char* name, const std::string& error) {
    calls.emplace_back(name);
    if (error.empty()) return {};
    return common::error(error);
  }
};

struct Record {
  common::LogLevel level;
  std::string target;
  std::string message;
};

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this fixture. TearDown clears it, so no later test writes into a destroyed
    // vector.
    common::set_log_sink([this](common::LogLevel level, std::string_view target, std::string_view message) {
      records.push_back({level, std::string(target), std::string(message)});
    });
  }
  void TearDown() override { common::set_log_sink({}); }

  std::vector<Record> records;
};

TEST_F(AutostartTest, TurningOn) {
  struct Case {
    const char* what;
    std::string enable_error, write_error, remove_error;
    std::string result;  // mode name or the error text
    std::vector<std::string> calls;
    std::vector<std::pair<common::LogLevel, std::string>> logs;
  };
  using L = common::LogLevel;
  // Turning on tries the primary way first. On success the stale fallback is removed, and a
  // failure of that removal is neither returned nor logged. If the primary fails, the warning
  // carries e1 before the fallback is written. If both fail, the result is both_failed(e1, e2) and
  // an Error line with on=true.
  const Case cases[] = {
      {"first way works, stale second entry removed", "", "", "", "Registry",
       {"enable_primary", "remove_fallback"}, {{L::Info, "开机自启：Registry"}}},
      {"removal error after success is ignored", "", "", "busy", "Registry",
       {"enable_primary", "remove_fallback"}, {{L::Info, "开机自启：Registry"}}},
      {"first fails, second works", "e1", "", "", "StartupFolder",
       {"enable_primary", "write_fallback"}, {{L::Warn, "warn[e1]"}, {L::Info, "开机自启：StartupFolder"}}},
      {"both fail, first way's error first", "e1", "e2", "", "both[e1|e2]",
       {"enable_primary", "write_fallback"},
       {{L::Warn, "warn[e1]"}, {L::Error, "开机自启设置失败（on=true）：both[e1|e2]"}}},
  };
  for (const Case& c : cases) {
    // The fixture lives across the whole loop, so each case clears the records of the one before
    // it.
    records.clear();
    FakeWays ways;
    ways.enable_error = c.enable_error;
    ways.write_error = c.write_error;
    ways.remove_error = c.remove_error;
    const auto result = platform::apply_autostart_with(ways, true);
    // A success is compared by its mode name and a failure by its error text, so one string covers
    // both.
    EXPECT_EQ(result.ok() ? std::string(platform::autostart_mode_name(result.value())) : result.error(), c.result)
        << c.what;
    EXPECT_EQ(ways.calls, c.calls) << c.what;
    ASSERT_EQ(records.size(), c.logs.size()) << c.what;
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].level, c.logs[i].first) << c.what;
      EXPECT_EQ(records[i].message, c.logs[i].second) << c.what;
      // Every autostart log line goes to the "ravlo" target.
      EXPECT_EQ(records[i].target, "ravlo") << c.what;
    }
  }
}

TEST_F(AutostartTest, TurningOffAlwaysTriesBothRemovalsInOrder) {
  struct Case {
    std::string disable_error, remove_error;
    std::string result;
  };
  // Both removals run even when the first fails. When both fail, the second error is returned.
  // Either way exactly one line is logged: Info on success, Error with on=false on failure.
  const Case cases[] = {
      {"", "", "Off"},
      {"e1", "", "e1"},
      {"", "e2", "e2"},
      {"e1", "e2", "e2"},  // the second way's error wins
  };
  for (const Case& c : cases) {
    records.clear();
    FakeWays ways;
    ways.disable_error = c.disable_error;
    ways.remove_error = c.remove_error;
    const auto result = platform::apply_autostart_with(ways, false);
    EXPECT_EQ(result.ok() ? std::string(platform::autostart_mode_name(result.value())) : result.error(), c.result);
    EXPECT_EQ(ways.calls, (std::vector<std::string>{"disable_primary", "remove_fallback"}));
    ASSERT_EQ(records.size(), 1u);
    if (result.ok()) {
      EXPECT_EQ(records[0].level, common::LogLevel::Info);
      EXPECT_EQ(records[0].message, "开机自启：Off");
    } else {
      EXPECT_EQ(records[0].level, common::LogLevel::Error);
      EXPECT_EQ(records[0].message, "开机自启设置失败（on=false）：" + c.result);
    }
  }
}

TEST_F(AutostartTest, ModeReadsFirstWayThenSecondEntry) {
  struct Case {
    common::Result<bool> enabled;
    bool fallback_present;
    AutostartMode mode;
  };
  // An enabled primary way wins whatever the fallback says. A primary that cannot be read is
  // treated as not enabled, and the result falls through to whether the fallback exists.
  const Case cases[] = {
      {true, true, AutostartMode::Registry},
      {true, false, AutostartMode::Registry},
      {false, true, AutostartMode::StartupFolder},
      {common::error("unreadable"), true, AutostartMode::StartupFolder},
      {common::error("unreadable"), false, AutostartMode::Off},
      {false, false, AutostartMode::Off},
  };
  for (const Case& c : cases) {
    FakeWays ways;
    ways.enabled = c.enabled;
    ways.fallback_present = c.fallback_present;
    EXPECT_EQ(platform::autostart_mode_of(ways), c.mode);
    // Reading the mode changes nothing and logs nothing.
    EXPECT_TRUE(ways.calls.empty());
  }
  EXPECT_TRUE(records.empty());
}

TEST_F(AutostartTest, RepairTurnsOnOnlyWhatIsMissingAndNotWhatTheDesktopSwitchedOff) {
  struct Case {
    bool enabled;
    bool fallback_present;
    bool switched_off;
    std::vector<std::string> calls;
    std::string log;
  };
  // Repair acts only when neither way is active and the desktop has not switched the primary off.
  // It then runs the same steps as turning on and logs the same Info line. When the desktop has
  // switched it off, repair logs that and leaves it. When the fallback exists, repair does
  // nothing.
  const Case cases[] = {
      {false, false, false, {"enable_primary", "remove_fallback"}, "开机自启：Registry"},
      {false, false, true, {}, "开机自启已被桌面关闭，保持关闭"},
      {true, false, false, {}, ""},
      {false, true, false, {}, ""},
      {false, true, true, {}, ""},  // the second way still starts it
  };
  for (const Case& c : cases) {
    records.clear();
    FakeWays ways;
    ways.enabled = c.enabled;
    ways.fallback_present = c.fallback_present;
    ways.switched_off = c.switched_off;
    platform::repair_autostart_with(ways);
    EXPECT_EQ(ways.calls, c.calls) << c.log;
    if (c.log.empty()) {
      EXPECT_TRUE(records.empty());
    } else {
      ASSERT_EQ(records.size(), 1u) << c.log;
      EXPECT_EQ(records[0].level, common::LogLevel::Info);
      EXPECT_EQ(records[0].target, "ravlo");
      EXPECT_EQ(records[0].message, c.log);
    }
  }
}

// Each mode has two names: the lower-case one used by the pages and the CamelCase one used in log
// lines.
TEST(AutostartModeNames, PageTextsAndLogNames) {
  EXPECT_EQ(platform::autostart_mode_text(AutostartMode::Off), "off");
  EXPECT_EQ(platform::autostart_mode_text(AutostartMode::Registry), "registry");
  EXPECT_EQ(platform::autostart_mode_text(AutostartMode::StartupFolder), "startup_folder");
  EXPECT_EQ(platform::autostart_mode_name(AutostartMode::Off), "Off");
  EXPECT_EQ(platform::autostart_mode_name(AutostartMode::Registry), "Registry");
  EXPECT_EQ(platform::autostart_mode_name(AutostartMode::StartupFolder), "StartupFolder");
}

}  // namespace

// export_logs: what the archive holds and where it goes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <cstdio>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/path_text.h"
#include "main/commands/commands.h"
#include "unit/commands/fake_context.h"

namespace ravlo::test {
namespace {

namespace fs = std::filesystem;

struct ZipFile {
  std::string content;
  bool utf8_name = false;
};

// The archive as another reader sees it (Python's zipfile); empty when it
// does not read.
std::map<std::string, ZipFile> read_zip(const fs::path& path) {
  std::map<std::string, ZipFile> files;
  const std::string command = fmt::format("python3 '{}' dump '{}'", RAVLO_ZIP_CHECK, common::path_to_utf8(path));
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return files;
  std::string listing;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) listing.append(buffer, n);
  if (::pclose(pipe) != 0) return files;
  for (const auto& entry : nlohmann::json::parse(listing)) {
    std::string content;
    const std::string hex = entry["data_hex"];
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) content.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    files[entry["name"]] = {content, entry["utf8"]};
  }
  return files;
}

class ExportLogsTest : public ::testing::Test {
 protected:
  ExportLogsTest() {
    fs::create_directories(dir / "logs" / "old");
    fs::create_directories(dir / "Desktop");
    write_text(dir / "logs" / "Ravlo.log", "[2025-01-02][13:04:05][INFO][ravlo] 启动\n");
    write_text(dir / "logs" / "Ravlo_20250101-000000.log", "older\n");
    write_text(dir / "logs" / "old" / "nested.log", "not taken");
    (void)ctx.update_config([](config::Config& current) { current.autostart = true; });
    ctx.mode = platform::AutostartMode::StartupFolder;
    ExportPlaces places;
    places.log_dir = dir / "logs";
    places.config_path = dir / "config.json";
    places.archive_dir = dir / "Desktop";
    places.executable = "/usr/bin/ravlo";
    places.autostart_files = {dir / "autostart" / "app.ravlo.recorder.desktop"};
    ctx.places = places;
  }

  TempDir dir;
  FakeContext ctx{sample_config(), dir / "config.json"};
};

TEST_F(ExportLogsTest, TheArchiveHoldsLogsSettingsAndReport) {
  LogCapture logs;
  const auto archive = dir / "Desktop" / "Ravlo-logs-20250102-130405.zip";
  auto reply = export_logs(ctx);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value(), nlohmann::json(common::path_to_utf8(archive)).dump());
  auto files = read_zip(archive);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files["Ravlo.log"].content, read_text(dir / "logs" / "Ravlo.log"));
  EXPECT_EQ(files["Ravlo_20250101-000000.log"].content, "older\n");
  EXPECT_EQ(files["config.json"].content, read_text(dir / "config.json"));
  for (const auto& [name, file] : files) EXPECT_TRUE(file.utf8_name) << name;
  const std::string& report = files["sysinfo.txt"].content;
  EXPECT_EQ(report.rfind("Ravlo 0.2.1\nexe: /usr/bin/ravlo\n配置里的自启开关: true\n实际自启方式: StartupFolder\n\nOS: ", 0),
            0u)
      << report;
  for (const char* line : {"\nGPU: ", "\nRoot: ", "/autostart/app.ravlo.recorder.desktop: False\n"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(ctx.revealed, std::vector<fs::path>{archive});
  ASSERT_FALSE(logs.records().empty());
  EXPECT_EQ(logs.records()[0].message, "导出日志到 " + common::path_to_utf8(archive));
}

// The archive keeps a Chinese file name as it is, flagged UTF-8 so that
// Explorer does not read it in the ANSI code page.
TEST_F(ExportLogsTest, ChineseFileNamesArriveIntact) {
  write_text(dir / "logs" / "日志 备份.log", "旧的\n");
  ASSERT_TRUE(export_logs(ctx).ok());
  auto files = read_zip(dir / "Desktop" / "Ravlo-logs-20250102-130405.zip");
  ASSERT_EQ(files.count("日志 备份.log"), 1u);
  EXPECT_EQ(files["日志 备份.log"].content, "旧的\n");
  EXPECT_TRUE(files["日志 备份.log"].utf8_name);
}

// A second export in the same second replaces the archive: nothing of the
// first one is left in it.
TEST_F(ExportLogsTest, WithoutLogsOrSettingsTheReportIsStillThere) {
  const auto archive = dir / "Desktop" / "Ravlo-logs-20250102-130405.zip";
  ASSERT_TRUE(export_logs(ctx).ok());
  ASSERT_EQ(read_zip(archive).size(), 4u);
  fs::remove(dir / "config.json");
  fs::remove_all(dir / "logs");
  auto reply = export_logs(ctx);
  ASSERT_TRUE(reply.ok()) << reply.error();
  auto files = read_zip(archive);
  EXPECT_EQ(files.size(), 1u);
  EXPECT_TRUE(files.count("sysinfo.txt"));
}

TEST_F(ExportLogsTest, SettingsFileThatIsNotARegularFileIsLeftOut) {
  fs::remove(dir / "config.json");
  ASSERT_EQ(::mkfifo((dir / "config.json").c_str(), 0600), 0);
  auto exported = std::async(std::launch::async, [this] { return export_logs(ctx); });
  if (exported.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the export blocked on the FIFO";
    const int unblock = ::open((dir / "config.json").c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) ::close(unblock);
  }
  auto reply = exported.get();
  ASSERT_TRUE(reply.ok()) << reply.error();
  auto files = read_zip(dir / "Desktop" / "Ravlo-logs-20250102-130405.zip");
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(files.count("config.json"), 0u);
  EXPECT_TRUE(fs::is_fifo(dir / "config.json"));
}

TEST_F(ExportLogsTest, FailuresAreToldAndLogged) {
  auto places = ctx.places.value();
  places.archive_dir = dir / "no-such-folder";
  ctx.places = places;
  LogCapture logs;
  auto reply = export_logs(ctx);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().rfind("导出失败：", 0), 0u) << reply.error();
  auto records = logs.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].level, framework::LogLevel::Error);
  EXPECT_EQ(records[1].message.rfind("导出日志失败：", 0), 0u);
  EXPECT_TRUE(ctx.revealed.empty());

  ctx.places = common::error("找不到日志目录");
  EXPECT_EQ(export_logs(ctx).error(), "找不到日志目录");
}

}  // namespace
}  // namespace ravlo::test

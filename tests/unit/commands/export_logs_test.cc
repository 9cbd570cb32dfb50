// export_logs: what the archive holds and where it goes.
#ifdef _WIN32
#include <zlib.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

// One archive entry: its bytes and whether its name was flagged as UTF-8.
struct ZipFile {
  std::string content;
  bool utf8_name = false;
};

#ifdef _WIN32
// Reads a little-endian unsigned value of the given byte count starting at at; for 2 bytes
// "\x34\x12" it gives 0x1234.
std::uint32_t le(const std::string& data, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data[at + i]);
  return value;
}

// The archive read back through its central directory, each entry inflated
// with zlib and its CRC checked (Python's reader, which the Linux build uses,
// cannot be started from under Wine); empty when it does not read.
std::map<std::string, ZipFile> read_zip(const fs::path& path) {
  std::map<std::string, ZipFile> files;
  const std::string data = read_text(path);
  // The end-of-central-directory record is found by its signature, searching from the back; its
  // fixed part is 22 bytes, so shorter data cannot hold one.
  const std::size_t end = data.size() < 22 ? std::string::npos : data.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos || end + 22 > data.size()) return {};
  // The record gives the central directory's start at offset 16 and its entry count at offset 10.
  std::size_t at = le(data, end + 16, 4);
  for (std::uint32_t i = 0, count = le(data, end + 10, 2); i < count; ++i) {
    // Each central entry has a 46-byte fixed header before its name; a short file or a wrong
    // signature fails the whole read.
    if (at + 46 > data.size() || le(data, at, 4) != 0x02014b50) return {};
    const std::uint32_t flags = le(data, at + 8, 2), method = le(data, at + 10, 2), crc = le(data, at + 16, 4);
    const std::uint32_t packed = le(data, at + 20, 4), size = le(data, at + 24, 4), name_bytes = le(data, at + 28, 2);
    const std::uint32_t local = le(data, at + 42, 4);
    const std::string name = data.substr(at + 46, name_bytes);
    // Steps past the name, extra field and comment to the next central entry.
    at += 46 + name_bytes + le(data, at + 30, 2) + le(data, at + 32, 2);
    if (local + 30 > data.size()) return {};
    // The data starts after the 30-byte local header plus the local name and extra lengths, which
    // are read again because they may differ from the central ones.
    const std::size_t start = local + 30 + le(data, local + 26, 2) + le(data, local + 28, 2);
    if (start + packed > data.size()) return {};
    // Sized from the recorded uncompressed size so inflate can write straight into it.
    std::string content(size, '\0');
    // Method 0 is stored data and 8 is deflate; any other method fails the read.
    if (method == 0) {
      content = data.substr(start, packed);
    } else {
      z_stream stream{};
      // Negative window bits ask zlib for raw deflate with no zlib header, which is how ZIP
      // entries hold it.
      if (method != 8 || inflateInit2(&stream, -MAX_WBITS) != Z_OK) return {};
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + start));
      stream.avail_in = packed;
      stream.next_out = reinterpret_cast<Bytef*>(content.data());
      stream.avail_out = size;
      const int done = inflate(&stream, Z_FINISH);
      inflateEnd(&stream);
      // The stream must end exactly and produce the recorded size.
      if (done != Z_STREAM_END || stream.total_out != size) return {};
    }
    // A CRC mismatch in any entry discards everything read so far, like every other failure.
    if (crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())) != crc) return {};
    // Bit 0x800 of the general-purpose flags marks the name as UTF-8.
    files[name] = {content, (flags & 0x800) != 0};
  }
  return files;
}
#else
// The archive as another reader sees it (Python's zipfile); empty when it
// does not read.
std::map<std::string, ZipFile> read_zip(const fs::path& path) {
  std::map<std::string, ZipFile> files;
  // The script path comes from RAVLO_ZIP_CHECK; its output is read as a JSON list whose entries
  // carry name, utf8 and data_hex.
  const std::string command = fmt::format("python3 '{}' dump '{}'", RAVLO_ZIP_CHECK, common::path_to_utf8(path));
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return files;
  std::string listing;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) listing.append(buffer, n);
  // A non-zero exit from the script gives an empty map, the same as a pipe that could not open.
  if (::pclose(pipe) != 0) return files;
  for (const auto& entry : nlohmann::json::parse(listing)) {
    std::string content;
    const std::string hex = entry["data_hex"];
    // Two hex digits make one byte: "4869" becomes "Hi".
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) content.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    files[entry["name"]] = {content, entry["utf8"]};
  }
  return files;
}
#endif

class ExportLogsTest : public ::testing::Test {
 protected:
  ExportLogsTest() {
    // The nested folder holds a log that the archive must not include.
    fs::create_directories(dir / "logs" / "old");
    fs::create_directories(dir / "Desktop");
    write_text(dir / "logs" / "Ravlo.log", "[2025-01-02][13:04:05][INFO][ravlo] 启动\n");
    write_text(dir / "logs" / "Ravlo_20250101-000000.log", "older\n");
    // Only files directly in the log folder are taken, so this one is absent from the four
    // entries.
    write_text(dir / "logs" / "old" / "nested.log", "not taken");
    (void)ctx.update_config([](config::Config& current) { current.autostart = true; });
    ctx.mode = platform::AutostartMode::StartupFolder;
    ExportPlaces places;
    places.log_dir = dir / "logs";
    places.config_path = dir / "config.json";
    places.archive_dir = dir / "Desktop";
    places.executable = "/usr/bin/ravlo";
    // No such file is ever created, so the report's line for it ends in False.
    places.autostart_files = {dir / "autostart" / "app.ravlo.recorder.desktop"};
    ctx.places = places;
  }

  TempDir dir;
  FakeContext ctx{sample_config(), dir / "config.json"};
};

TEST_F(ExportLogsTest, TheArchiveHoldsLogsSettingsAndReport) {
  LogCapture logs;
  // The name comes from the fake clock, 2025-01-02 13:04:05.
  const auto archive = dir / "Desktop" / "Ravlo-logs-20250102-130405.zip";
  auto reply = export_logs(ctx);
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The reply is the archive path as a JSON string.
  EXPECT_EQ(reply.value(), nlohmann::json(common::path_to_utf8(archive)).dump());
  auto files = read_zip(archive);
  // Two logs, the settings and the report; the nested log is not among them.
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files["Ravlo.log"].content, read_text(dir / "logs" / "Ravlo.log"));
  EXPECT_EQ(files["Ravlo_20250101-000000.log"].content, "older\n");
  EXPECT_EQ(files["config.json"].content, read_text(dir / "config.json"));
  for (const auto& [name, file] : files) EXPECT_TRUE(file.utf8_name) << name;
  const std::string& report = files["sysinfo.txt"].content;
  // The report begins with version, executable, the settings' autostart flag and the actual mode,
  // then a blank line and the OS line.
  EXPECT_EQ(report.rfind("Ravlo 0.2.1\nexe: /usr/bin/ravlo\n配置里的自启开关: true\n实际自启方式: StartupFolder\n\nOS: ", 0),
            0u)
      << report;
#ifdef _WIN32
  // Only these line starts are checked, since the values after them depend on the machine running
  // the test.
  const char* const lines[] = {"\nGPU: ", "\nAntivirus: ", "\nAdmin: ", "\nHKCU Run: ", "\nStartupApproved: ",
                               "\nStartup lnk: ", "\\autostart\\app.ravlo.recorder.desktop: False\n"};
#else
  const char* const lines[] = {"\nGPU: ", "\nRoot: ", "/autostart/app.ravlo.recorder.desktop: False\n"};
#endif
  for (const char* line : lines) {
    EXPECT_NE(report.find(line), std::string::npos) << line;
  }
  // The finished archive is revealed exactly once.
  EXPECT_EQ(ctx.revealed, std::vector<fs::path>{archive});
  ASSERT_FALSE(logs.records().empty());
  // The first log record names the archive.
  EXPECT_EQ(logs.records()[0].message, "导出日志到 " + common::path_to_utf8(archive));
}

// The archive keeps a Chinese file name as it is, flagged UTF-8 so that
// Explorer does not read it in the ANSI code page.
TEST_F(ExportLogsTest, ChineseFileNamesArriveIntact) {
  // The name goes through the UTF-8 conversion so the file on disk carries the Chinese name on
  // every platform.
  write_text(dir / "logs" / common::path_from_utf8("日志 备份.log"), "旧的\n");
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
  // A first export with all inputs gives four entries; then the settings file and the whole log
  // folder are removed.
  ASSERT_TRUE(export_logs(ctx).ok());
  ASSERT_EQ(read_zip(archive).size(), 4u);
  fs::remove(dir / "config.json");
  fs::remove_all(dir / "logs");
  auto reply = export_logs(ctx);
  ASSERT_TRUE(reply.ok()) << reply.error();
  auto files = read_zip(archive);
  // The second export writes the same name and holds only the report, so the first archive was
  // replaced, not added to.
  EXPECT_EQ(files.size(), 1u);
  EXPECT_TRUE(files.count("sysinfo.txt"));
}

#ifndef _WIN32
TEST_F(ExportLogsTest, SettingsFileThatIsNotARegularFileIsLeftOut) {
  fs::remove(dir / "config.json");
  // A FIFO in place of the settings file would block a plain open for reading until a writer
  // appears.
  ASSERT_EQ(::mkfifo((dir / "config.json").c_str(), 0600), 0);
  // Runs on another thread so a blocked export can be detected and freed instead of hanging the
  // test.
  auto exported = std::async(std::launch::async, [this] { return export_logs(ctx); });
  if (exported.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the export blocked on the FIFO";
    // A non-blocking open for writing lets a reader stuck on the FIFO continue, so exported.get()
    // below can return.
    const int unblock = ::open((dir / "config.json").c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) ::close(unblock);
  }
  auto reply = exported.get();
  ASSERT_TRUE(reply.ok()) << reply.error();
  auto files = read_zip(dir / "Desktop" / "Ravlo-logs-20250102-130405.zip");
  // The two logs and the report only.
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(files.count("config.json"), 0u);
  // The FIFO is left where it was.
  EXPECT_TRUE(fs::is_fifo(dir / "config.json"));
}
#endif

TEST_F(ExportLogsTest, FailuresAreToldAndLogged) {
  auto places = ctx.places.value();
  // A folder that does not exist makes writing the archive fail.
  places.archive_dir = dir / "no-such-folder";
  ctx.places = places;
  LogCapture logs;
  auto reply = export_logs(ctx);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().rfind("导出失败：", 0), 0u) << reply.error();
  auto records = logs.records();
  // The first record is the start message and the second the error.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].level, common::LogLevel::Error);
  EXPECT_EQ(records[1].message.rfind("导出日志失败：", 0), 0u);
  // Nothing is revealed when writing failed.
  EXPECT_TRUE(ctx.revealed.empty());

  // When the places cannot be found, their error text is returned unchanged.
  ctx.places = common::error("找不到日志目录");
  EXPECT_EQ(export_logs(ctx).error(), "找不到日志目录");
}

}  // namespace
}  // namespace ravlo::test

// export_logs: the log files, config.json and a short system report packed
// into one zip on the Desktop (the home folder when there is none).

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/path_text.h"
#include "common/zip_archive.h"
#include "common/log/log.h"
#include "main/commands/commands.h"
#include "manifest/identity.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace ravlo {
namespace {

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

std::string system_report(const std::string& info, const ExportPlaces& places) {
  std::string report = info + "\n";
  for (const auto& line : platform::system_report_lines()) report += line + "\n";
  for (const auto& file : places.autostart_files) {
    std::error_code error;
    report += fmt::format("Autostart {}: {}\n", common::path_to_utf8(file), fs::exists(file, error) ? "True" : "False");
  }
  return report;
}

common::Status write_archive(const fs::path& archive, const ExportPlaces& places, const std::string& report,
                             const config::LocalDateTime& now) {
  std::vector<common::ZipEntry> entries;
  std::error_code error;
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(places.log_dir, error)) {
    std::error_code type_error;
    if (entry.is_regular_file(type_error)) logs.push_back(entry.path());
  }
  std::sort(logs.begin(), logs.end());
  // Each file is read whole first: the current log is still being written.
  for (const auto& log : logs) {
    auto content = read_file(log);
    if (!content) return common::error(fmt::format("读取 {} 失败", common::path_to_utf8(log)));
    entries.push_back({common::path_to_utf8(log.filename()), std::move(*content)});
  }
  // A FIFO or a device named config.json would block the read or act on it.
  if (fs::is_regular_file(places.config_path, error)) {
    auto content = read_file(places.config_path);
    if (!content) return common::error(fmt::format("读取 {} 失败", common::path_to_utf8(places.config_path)));
    entries.push_back({common::path_to_utf8(places.config_path.filename()), std::move(*content)});
  }
  entries.push_back({"sysinfo.txt", report});
  return common::write_zip(archive, entries, {now.year, now.month, now.day, now.hour, now.minute, now.second});
}

}  // namespace

Reply export_logs(CommandContext& ctx) {
  auto places = ctx.export_places();
  if (!places) return common::error(places.error());

  const auto now = ctx.local_now();
  const std::string archive_name = fmt::format("Ravlo-logs-{:04}{:02}{:02}-{:02}{:02}{:02}.zip", now.year, now.month,
                                               now.day, now.hour, now.minute, now.second);
  const fs::path archive = places->archive_dir / archive_name;

  const bool autostart_switch = ctx.config_snapshot().autostart;
  const std::string info = fmt::format("Ravlo {}\nexe: {}\n配置里的自启开关: {}\n实际自启方式: {}\n",
                                       manifest::kIdentity.version, places->executable, autostart_switch,
                                       platform::autostart_mode_name(ctx.autostart_mode()));

  common::log_info("ravlo", fmt::format("导出日志到 {}", common::path_to_utf8(archive)));
  auto written = write_archive(archive, *places, system_report(info, *places), now);
  if (!written) {
    common::log_error("ravlo", fmt::format("导出日志失败：{}", written.error()));
    return common::error(fmt::format("导出失败：{}", written.error()));
  }
  ctx.reveal_file(archive);
  return json_reply(common::path_to_utf8(archive));
}

}  // namespace ravlo

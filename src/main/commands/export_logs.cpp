// export_logs: the log files, config.json and a short system report packed
// into one zip on the Desktop (the home folder when there is none).

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/path_text.h"
#include "common/zip_archive.h"
#include "common/log/log.h"
#include "main/commands/commands.h"
#include "manifest/identity.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace ravlo {
namespace {

// Adds the file to the archive under its own name.
common::Status add_file(std::vector<common::ZipEntry>& entries, const fs::path& path) {
  // A read failure here aborts the whole export, and the message carries the path and the
  // platform's reason.
  platform::FileContent content = platform::read_whole_file(path);
  if (!content.ok) return common::error(fmt::format("读取 {} 失败：{}", common::path_to_utf8(path), content.text));
  // The entry is named by the file name alone, so the archive is flat.
  entries.push_back({common::path_to_utf8(path.filename()), std::move(content.text)});
  return {};
}

// Builds sysinfo.txt from the header lines, then the platform's report lines, then one True/False
// line per autostart location.
std::string system_report(const std::string& info, const ExportPlaces& places) {
  std::string report = info + "\n";
  for (const auto& line : platform::system_report_lines()) report += line + "\n";
  for (const auto& file : places.autostart_files) {
    // A location that cannot be checked is reported as False rather than failing the report.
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
  // If the log folder cannot be opened, the iterator is empty and the export goes on without logs.
  for (const auto& entry : fs::directory_iterator(places.log_dir, error)) {
    std::error_code type_error;
    // Entries whose type cannot be read are skipped like non-files.
    if (entry.is_regular_file(type_error)) logs.push_back(entry.path());
  }
  // Sorting by path gives the archive a fixed order that does not depend on the directory's
  // listing order.
  std::sort(logs.begin(), logs.end());
  // Each file is read whole first: the current log is still being written.
  for (const auto& log : logs) {
    if (auto added = add_file(entries, log); !added) return added;
  }
  // Anything but a regular file named config.json is left out.
  if (fs::is_regular_file(places.config_path, error)) {
    if (auto added = add_file(entries, places.config_path); !added) return added;
  }
  entries.push_back({"sysinfo.txt", report});
  // The zip entries carry the same local time as the archive's name.
  return common::write_zip(archive, entries, {now.year, now.month, now.day, now.hour, now.minute, now.second});
}

}  // namespace

Reply export_logs(CommandContext& ctx) {
  auto places = ctx.export_places();
  // Without the export places there is nowhere to write, so the error goes straight back to the
  // page.
  if (!places) return common::error(places.error());

  const auto now = ctx.local_now();
  // Each field is zero-padded, so a month of 3 becomes "03" and the names sort by time.
  const std::string archive_name = fmt::format("Ravlo-logs-{:04}{:02}{:02}-{:02}{:02}{:02}.zip", now.year, now.month,
                                               now.day, now.hour, now.minute, now.second);
  const fs::path archive = places->archive_dir / archive_name;

  const bool autostart_switch = ctx.config_snapshot().autostart;
  const std::string info = fmt::format("Ravlo {}\nexe: {}\n配置里的自启开关: {}\n实际自启方式: {}\n",
                                       manifest::kIdentity.version, places->executable, autostart_switch,
                                       platform::autostart_mode_name(ctx.autostart_mode()));

  common::log_info("ravlo", fmt::format("导出日志到 {}", common::path_to_utf8(archive)));
  // A failure is both logged and returned to the page with the same reason.
  auto written = write_archive(archive, *places, system_report(info, *places), now);
  if (!written) {
    common::log_error("ravlo", fmt::format("导出日志失败：{}", written.error()));
    return common::error(fmt::format("导出失败：{}", written.error()));
  }
  // Only a finished archive is shown in the file manager, and the page receives its path as a JSON
  // string.
  ctx.reveal_file(archive);
  return json_reply(common::path_to_utf8(archive));
}

}  // namespace ravlo

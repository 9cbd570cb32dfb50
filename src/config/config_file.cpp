// The settings file on disk: reading it at start and replacing it atomically.
#include <atomic>
#include <random>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "common/path_text.h"
#include "config/config.h"
#include "common/log/log.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace config {
namespace {

// A name beside the target that no other writer picks: the counter tells
// this process's writes apart, the token this process from others.
std::filesystem::path temporary_name(const std::filesystem::path& target) {
  static const unsigned process_token = std::random_device()();
  static std::atomic<unsigned> counter{0};
  const auto name =
      fmt::format(".{}.tmp-{}-{}", common::path_to_utf8(target.filename()), process_token, counter.fetch_add(1));
  return target.parent_path() / common::path_from_utf8(name);
}

}  // namespace

common::Status write_file_atomically(const std::filesystem::path& path, std::string_view text) {
  // A link stays a link: the file it leads to is the one replaced.
  auto resolved = platform::file_behind_links(path);
  if (!resolved) {
    return common::error(resolved.error());
  }
  const std::filesystem::path target = std::move(resolved.value());
  // A folder, a FIFO, a device or a read-only file is refused as an in-place
  // write would refuse it; a replaced file keeps its permissions.
  auto replaceable = platform::replaceable_file(target);
  if (!replaceable) {
    return common::error(replaceable.error());
  }
  const auto temp = temporary_name(target);
  if (auto error = platform::write_new_file(temp, text, replaceable.value())) {
    return common::error(platform::file_error_text(error));
  }
  if (auto error = platform::move_replacing(temp, target)) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return common::error(platform::file_error_text(error));
  }
  return {};
}

LoadedConfig load_config_file(const std::filesystem::path& config_path) {
  LoadedConfig loaded;
  const auto file = platform::read_whole_file(config_path);
  if (!file.ok && file.missing) {
    loaded.config = builtin_config();
    return loaded;
  }
  std::string reason = file.text;
  if (file.ok) {
    auto config = config_from_text(file.text);
    if (config) {
      loaded.config = std::move(config.value());
      return loaded;
    }
    reason = config.error();
  }
  common::log_warn("ravlo", fmt::format("读配置失败 {}：{}；改用内置设置", common::path_to_utf8(config_path), reason));
  loaded.config = builtin_config();
  loaded.file_unreadable = true;
  return loaded;
}

}  // namespace config

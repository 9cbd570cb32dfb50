// The shared settings: copies under the config lock, writes one at a time.
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "common/path_text.h"
#include "common/local_time.h"
#include "config/config.h"
#include "common/log/log.h"
#include "platform/files.h"

namespace config {
namespace {

std::string local_stamp() {
  const std::tm local = common::local_clock(std::time(nullptr)).parts;
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec);
}

// The first free name config.json.bad-<time>[-n] beside the settings file.
common::Result<std::filesystem::path> free_bad_name(const std::filesystem::path& config_path) {
  const std::string base = fmt::format("{}.bad-{}", common::path_to_utf8(config_path.filename()), local_stamp());
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const auto name = attempt == 1 ? base : fmt::format("{}-{}", base, attempt);
    const auto candidate = config_path.parent_path() / common::path_from_utf8(name);
    std::error_code error;
    if (std::filesystem::symlink_status(candidate, error).type() == std::filesystem::file_type::not_found) {
      return candidate;
    }
  }
  return common::error(platform::file_error_text(std::make_error_code(std::errc::file_exists)));
}

// Keeps the file that could not be read at start beside it before the first
// save replaces it: a regular file is copied as config.json.bad-<time>;
// anything else (a FIFO, a folder, a device, a link to one) cannot be copied
// and must not be replaced, so the entry itself is renamed to that name.
common::Status keep_unreadable_copy(const std::filesystem::path& config_path) {
  std::error_code looked;
  const auto entry = std::filesystem::symlink_status(config_path, looked);
  if (entry.type() == std::filesystem::file_type::not_found) {
    return {};  // gone since the start: nothing to keep
  }
  if (looked) {
    return common::error(fmt::format("保留无法读取的原文件失败：{}", platform::file_error_text(looked)));
  }
  const bool regular = std::filesystem::is_regular_file(std::filesystem::status(config_path, looked));
  for (int attempt = 1;; ++attempt) {
    auto kept = free_bad_name(config_path);
    if (!kept) {
      return common::error(fmt::format("保留无法读取的原文件失败：{}", kept.error()));
    }
    std::error_code error;
    if (regular) {
      std::filesystem::copy_file(config_path, kept.value(), std::filesystem::copy_options::none, error);
    } else {
      std::filesystem::rename(config_path, kept.value(), error);
    }
    if (!error) {
      common::log_warn("ravlo", regular ? fmt::format("无法读取的配置文件已另存为 {}", common::path_to_utf8(kept.value()))
                                           : fmt::format("配置文件不是普通文件，已改名为 {}", common::path_to_utf8(kept.value())));
      return {};
    }
    if (error != std::errc::file_exists || attempt >= 100) {
      return common::error(fmt::format("保留无法读取的原文件失败：{}", platform::file_error_text(error)));
    }
  }
}

}  // namespace

SharedConfig::SharedConfig(Config initial, std::filesystem::path config_path, bool file_unreadable)
    : config_path_(std::move(config_path)), config_(std::move(initial)), keep_unreadable_copy_(file_unreadable) {}

SharedConfig::SharedConfig(LoadedConfig loaded, std::filesystem::path config_path)
    : SharedConfig(std::move(loaded.config), std::move(config_path), loaded.file_unreadable) {}

// Runs with writer_mutex_ held and the config lock free.
bool SharedConfig::write_locked(const Config& config, std::string* reason_out) {
  auto fail = [this, reason_out](const std::string& reason) {
    common::log_error("ravlo", fmt::format("写配置失败 {}：{}", common::path_to_utf8(config_path_), reason));
    if (reason_out) *reason_out = reason;
    return false;
  };
  auto text = config_to_pretty_json(config);
  if (!text) {
    return fail(text.error());
  }
  if (keep_unreadable_copy_) {
    if (auto kept = keep_unreadable_copy(config_path_); !kept) {
      return fail(kept.error());
    }
    keep_unreadable_copy_ = false;
  }
  if (auto written = write_file_atomically(config_path_, text.value()); !written) {
    return fail(written.error());
  }
  return true;
}

void SharedConfig::replace(Config config) {
  {
    std::lock_guard lock(config_mutex_);
    std::swap(config_, config);
  }
  // The old record is released here, outside the lock.
}

Config config_snapshot(const SharedConfig& shared) {
  std::lock_guard lock(shared.config_mutex_);
  return shared.config_;
}

bool save_config(SharedConfig& shared, const Config& config) {
  std::lock_guard writer(shared.writer_mutex_);
  const bool written = shared.write_locked(config);
  shared.replace(config);
  return written;
}

bool update_config(SharedConfig& shared, const std::function<void(Config&)>& edit) {
  std::lock_guard writer(shared.writer_mutex_);
  Config config = config_snapshot(shared);
  edit(config);
  const bool written = shared.write_locked(config);
  shared.replace(std::move(config));
  return written;
}

common::Status update_config_reporting(SharedConfig& shared, const std::function<void(Config&)>& edit) {
  std::lock_guard writer(shared.writer_mutex_);
  Config config = config_snapshot(shared);
  edit(config);
  std::string reason;
  const bool written = shared.write_locked(config, &reason);
  shared.replace(std::move(config));
  if (!written) return common::error(reason);
  return {};
}

}  // namespace config

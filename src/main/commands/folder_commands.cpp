// check_dir, make_dir, open_folder, pick_dir.
#include <system_error>

#include <fmt/format.h>

#include "common/error_text.h"
#include "common/path_text.h"
#include "common/log/log.h"
#include "common/utf8.h"
#include "main/commands/commands.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace ravlo {
namespace {

// Free space is reported in GiB, so 1073741824 bytes is 1.0.
constexpr double kBytesPerGib = 1024.0 * 1024.0 * 1024.0;

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// The path itself or its nearest existing ancestor; the path when none exists.
fs::path nearest_existing(const fs::path& path) {
  // Walks up one parent at a time; for "/data/new/sub" with only "/data" present it stops at
  // "/data", and a relative path ends once the parent is empty.
  for (fs::path candidate = path; !candidate.empty(); candidate = candidate.parent_path()) {
    if (path_exists(candidate)) return candidate;
    // At a root the parent equals the path itself, which would otherwise loop forever.
    if (candidate == candidate.parent_path()) break;
  }
  return path;
}

}  // namespace

Reply check_dir(CommandContext& ctx, const std::string& raw_path) {
  const std::string trimmed = trim_unicode(raw_path);
  const fs::path path = common::path_from_utf8(trimmed);
  // Measuring at the nearest existing ancestor gives the free space of the drive a not-yet-created
  // folder would land on.
  const double free_gb = static_cast<double>(ctx.disk_free_bytes(nearest_existing(path))) / kBytesPerGib;

  nlohmann::ordered_json reply;
  // Every reply has the same three keys, with error null when the folder is usable.
  auto answer = [&](bool found, std::optional<std::string> error) {
    reply["exists"] = found;
    reply["free_gb"] = free_gb;
    reply["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
    return json_reply(reply);
  };

  if (!platform::is_full_path(trimmed)) {
    // A relative or partial path always gets the hint, while exists still says whether it happens
    // to resolve.
    return answer(!trimmed.empty() && path_exists(path), std::string(platform::full_path_hint()));
  }
  std::error_code error;
  const auto status = fs::status(path, error);
  // The not_found check must come before the error check, since a missing path also sets the error
  // code.
  if (status.type() == fs::file_type::not_found) return answer(false, std::nullopt);
  // A path we may not look at is not a missing folder: creating it would fail too.
  if (error) return answer(false, fmt::format("无法访问这个路径：{}", common::error_message(error)));
  if (!fs::is_directory(status)) return answer(true, "这是一个文件，不是文件夹");

  // Writability is checked by writing a probe file, not from permission bits.
  auto writable = platform::probe_folder_write(path, kProbeFileName);
  if (!writable) {
    common::log_warn("ravlo", fmt::format("保存目录不可写 {}：{}", trimmed, writable.error()));
    return answer(true, "这个文件夹没有写入权限");
  }
  return answer(true, std::nullopt);
}

Reply make_dir(CommandContext&, const std::string& raw_path) {
  const std::string trimmed = trim_unicode(raw_path);
  // Empty input is a no-op that answers null like a success.
  if (trimmed.empty()) return std::string("null");
  std::error_code error;
  // create_directories makes every missing parent, and an existing folder is not an error.
  fs::create_directories(common::path_from_utf8(trimmed), error);
  if (error) {
    common::log_warn("ravlo", fmt::format("新建目录失败 {}：{}", raw_path, common::error_message(error)));
    return common::error(fmt::format("新建失败：{}", common::error_message(error)));
  }
  return std::string("null");
}

void open_folder(CommandContext& ctx, std::function<void(Reply)> answer) {
  ctx.open_output_folder([answer = std::move(answer)](common::Status started) {
    // A start error for which the platform gives no failure text is still answered as null.
    const auto failure = started.ok() ? std::nullopt : platform::open_folder_failure_text(started.error());
    if (failure) {
      answer(common::error(*failure));
    } else {
      answer(std::string("null"));
    }
  });
}

Reply pick_dir(CommandContext& ctx, const std::string& current) {
  const std::string trimmed = trim_unicode(current);
  std::optional<fs::path> start;
  // The dialog opens at the deepest existing folder along the current path, or with no start when
  // none exists.
  for (fs::path candidate = common::path_from_utf8(trimmed); !candidate.empty(); candidate = candidate.parent_path()) {
    std::error_code error;
    if (fs::is_directory(candidate, error)) {
      start = candidate;
      break;
    }
    if (candidate == candidate.parent_path()) break;
  }
  auto chosen = ctx.pick_folder("选择保存目录", start);
  // A cancelled dialog and a failed one both answer null.
  if (!chosen || !chosen.value()) return std::string("null");
  const std::string& picked = *chosen.value();
  // A folder name that is not UTF-8 cannot be kept as text: a converted one
  // would name another folder, so the pick fails and changes nothing.
  if (!common::utf8::is_valid(picked)) {
    common::log_warn("ravlo", fmt::format("选择的目录名不是 UTF-8，未采用：{}", common::utf8::replace_invalid(picked)));
  }
  return json_reply(picked);
}

}  // namespace ravlo

// get_pending, get_save_state, resolve_pending, reveal_save.
#include <cerrno>
#include <algorithm>

#include <fmt/format.h>

#include "common/error_text.h"
#include "common/path_text.h"
#include "config/naming.h"
#include "common/log/log.h"
#include "main/commands/commands.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace ravlo {
namespace {

// Only an entry whose file is certainly gone leaves the list; one that
// cannot be looked at right now (no access, I/O error) stays.
bool confirmed_gone(const fs::path& path) {
  std::error_code error;
  // not_found only for "no such file" and "not a folder" on the way.
  return fs::status(path, error).type() == fs::file_type::not_found;
}

nlohmann::ordered_json paths_json(const std::vector<fs::path>& paths) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& path : paths) list.push_back(common::path_to_utf8(path));
  return list;
}

}  // namespace

std::vector<fs::path> list_pending(CommandContext& ctx) {
  const auto listed = ctx.config_snapshot().pending;
  std::vector<fs::path> gone;
  for (const auto& path : listed) {
    if (confirmed_gone(path)) gone.push_back(path);
  }
  if (gone.empty()) return listed;
  std::vector<fs::path> left;
  // Prunes the current list, so entries the recording thread added since the
  // copy stay.
  (void)ctx.update_config([&](config::Config& current) {
    std::erase_if(current.pending, [&](const fs::path& entry) {
      return std::find(gone.begin(), gone.end(), entry) != gone.end();
    });
    left = current.pending;
  });
  return left;
}

Reply get_pending(CommandContext& ctx) { return json_reply(paths_json(list_pending(ctx))); }

Reply get_save_state(CommandContext& ctx) {
  const auto choice = ctx.pending_choice();
  const auto pending = list_pending(ctx);
  nlohmann::ordered_json reply;
  if (choice) {
    nlohmann::ordered_json active;
    active["session_id"] = choice->session_id;
    active["choice_id"] = choice->choice_id;
    active["first_game"] = choice->first_game;
    active["last_game"] = choice->last_game;
    active["default_name"] = choice->default_name;
    active["out_dir"] = common::path_to_utf8(choice->out_dir);
    active["monitor_name"] =
        choice->monitor_name ? nlohmann::ordered_json(*choice->monitor_name) : nlohmann::ordered_json(nullptr);
    reply["active"] = std::move(active);
  } else {
    reply["active"] = nullptr;
  }
  reply["pending"] = paths_json(pending);
  return json_reply(reply);
}

Reply resolve_pending(CommandContext& ctx, const std::string& page_path, const std::optional<std::string>& name) {
  const fs::path path = common::path_from_utf8(page_path);
  // Only files the program itself listed may be renamed or trashed.
  const auto listed = ctx.config_snapshot().pending;
  const bool known = std::any_of(listed.begin(), listed.end(),
                                 [&](const fs::path& entry) { return same_path(common::path_to_utf8(entry), page_path); });
  if (!known) return common::error("这个录像不在待命名列表里");

  std::optional<fs::path> final_path;
  if (!name) {
    if (!ctx.move_to_recycle_bin(path)) {
      common::log_error("ravlo", fmt::format("移到回收站失败：{}", page_path));
      return common::error("移到回收站失败");
    }
  } else {
    const std::string clean = config::sanitize_file_name(*name);
    const std::string stem = common::path_to_utf8(path.stem());
    if (path.has_stem() && stem == clean) {
      final_path = path;
    } else {
      const fs::path folder = path.parent_path();
      std::error_code error = std::make_error_code(std::errc::file_exists);
      fs::path target;
      // Where letter case does not tell names apart, a name that differs only
      // in case is the file's own: rename it in place rather than numbering it.
      const fs::path own_name = folder / common::path_from_utf8(clean + ".mp4");
      std::error_code same_error;
      if (fs::equivalent(own_name, path, same_error)) {
        target = own_name;
        error = platform::move_no_replace(path, target);
      }
      // A name taken between the choice and the rename moves on to the next.
      for (int attempt = 0; attempt < 1000 && error == std::errc::file_exists; ++attempt) {
        target = config::unique_path(folder, clean);
        error = same_path(common::path_to_utf8(target), page_path) ? std::error_code()
                                                                    : platform::move_no_replace(path, target);
      }
      if (error) {
        const std::string reason = common::error_message(error);
        common::log_error("ravlo", fmt::format("改名失败 {} -> {}：{}", page_path, common::path_to_utf8(target), reason));
        return common::error(fmt::format("改名失败：{}", reason));
      }
      final_path = target;
    }
  }

  (void)ctx.update_config([&](config::Config& current) { remove_path_from_list(current.pending, path); });
  if (!final_path) return std::string("null");
  return json_reply(common::path_to_utf8(*final_path));
}

Reply reveal_save(CommandContext& ctx) {
  if (ctx.has_pending_work()) ctx.focus_save_window();
  return std::string("null");
}

}  // namespace ravlo

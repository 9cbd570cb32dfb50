// The bodies of the seventeen page commands. Each answers with the reply as
// compact JSON text, or with the error text the page shows. They reach the
// program and the system only through CommandContext.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "config/config.h"
#include "main/commands/context.h"

namespace ravlo {

using Reply = common::Result<std::string>;

inline constexpr auto kChoiceReplyTimeout = std::chrono::seconds(30);
inline constexpr const char* kProbeFileName = ".ravlo-write-test";

// ---- settings and status ----
Reply get_config(CommandContext& ctx);
Reply set_config(CommandContext& ctx, config::Config cfg);
Reply preview_name(CommandContext& ctx, const std::string& name_template, const std::string& game);
Reply autostart_status(CommandContext& ctx);
Reply recording_status(CommandContext& ctx);

// ---- save folder ----
Reply check_dir(CommandContext& ctx, const std::string& path);
Reply make_dir(CommandContext& ctx, const std::string& path);
// Answers through `answer` once the file manager was started (null) or none
// could be (platform::open_folder_failure_text: an error on Linux, null on
// Windows).
void open_folder(CommandContext& ctx, std::function<void(Reply)> answer);
Reply pick_dir(CommandContext& ctx, const std::string& current);

// ---- pending recordings ----
// The pending list without entries whose file is confirmed gone; stores the
// settings only when it dropped one.
std::vector<std::filesystem::path> list_pending(CommandContext& ctx);
Reply get_pending(CommandContext& ctx);
Reply get_save_state(CommandContext& ctx);
Reply resolve_pending(CommandContext& ctx, const std::string& path, const std::optional<std::string>& name);
Reply reveal_save(CommandContext& ctx);

// ---- lists ----
Reply list_windows(CommandContext& ctx);
Reply list_mics(CommandContext& ctx);

// ---- save choice ----
Reply resolve_choice(CommandContext& ctx, std::uint64_t session_id, std::uint64_t choice_id, const std::string& action,
                     const std::optional<std::string>& name,
                     std::chrono::milliseconds reply_timeout = kChoiceReplyTimeout);

// ---- diagnostics ----
Reply export_logs(CommandContext& ctx);

// ---- helpers shared by the commands ----

// Whether two paths name the same entry by their components: "/" and "\"
// both separate, repeated separators and "." do not count, case counts.
bool same_path(const std::string& a, const std::string& b);
// Removes every entry equal to `path` (as same_path compares); true when one went.
bool remove_path_from_list(std::vector<std::filesystem::path>& list, const std::filesystem::path& path);

// Trims Unicode white space (including U+3000) at both ends.
std::string trim_unicode(const std::string& text);

// Compact JSON text of a value; a text that is not valid UTF-8 (a path) fails
// with "path contains invalid UTF-8 characters".
Reply json_reply(const nlohmann::ordered_json& value);

}  // namespace ravlo

// get_config, set_config, preview_name, autostart_status, recording_status.
#include <fmt/format.h>

#include "config/naming.h"
#include "main/commands/commands.h"
#include "platform/platform.h"

namespace ravlo {

Reply get_config(CommandContext& ctx) {
  auto text = config::config_to_json(ctx.config_snapshot());
  if (!text) return common::error(text.error());
  return std::move(text).value();
}

Reply set_config(CommandContext& ctx, config::Config cfg) {
  const bool autostart_was = ctx.config_snapshot().autostart;
  std::optional<std::string> autostart_error;
  if (cfg.autostart != autostart_was) {
    auto applied = ctx.apply_autostart(cfg.autostart);
    if (!applied) {
      // Store what is really in force, so the page's switch shows it.
      cfg.autostart = ctx.autostart_mode() != platform::AutostartMode::Off;
      autostart_error = applied.error();
    }
  }
  // The page cannot change the pending list or the recording marker: take
  // the current ones at the moment of the write, so a change the recording
  // thread made meanwhile is kept.
  auto written = ctx.update_config([&](config::Config& current) {
    cfg.pending = std::move(current.pending);
    cfg.recording = std::move(current.recording);
    current = std::move(cfg);
  });
  if (!written) return common::error(fmt::format("保存设置失败：{}", written.error()));
  if (autostart_error) {
    return common::error(platform::autostart_failure_text(*autostart_error));
  }
  return std::string("null");
}

Reply preview_name(CommandContext& ctx, const std::string& name_template, const std::string& game) {
  const auto name = config::render_name_template(name_template, game, ctx.local_now());
  return json_reply(name + ".mp4");
}

Reply autostart_status(CommandContext& ctx) {
  return json_reply(std::string(platform::autostart_mode_text(ctx.autostart_mode())));
}

Reply recording_status(CommandContext& ctx) {
  return json_reply(recorder::status_to_json(ctx.recording_status()));
}

}  // namespace ravlo

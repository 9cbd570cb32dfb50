/*
 * Performs the start-up steps in order: it logs the arguments, ensures the config folder, loads
 * settings and repairs autostart. It then builds the tray menu, the shared State, the blink thread
 * and the tray icon, starts the recording thread, and opens the settings and save windows as
 * needed. State is registered before the blink thread, tray callbacks and recording thread start,
 * because each of them looks it up. A failure to find or create the folder, or to build the tray,
 * returns an error; a missing or broken default icon is fatal.
 */
#include "main/setup.h"

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "common/error_text.h"
#include "common/path_text.h"
#include "config/config.h"
#include "framework/run.h"
#include "common/log/log.h"
#include "main/state.h"
#include "main/tray.h"
#include "main/windows.h"
#include "manifest/folders.h"
#include "manifest/identity.h"
#include "platform/platform.h"

namespace ravlo {

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (unsigned char c : items[i]) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
          } else {
            // Bytes from 0x80 up pass through unchanged, so UTF-8 text stays readable in the log.
            out += static_cast<char>(c);
          }
      }
    }
    out += '"';
  }
  return out + "]";
}

framework::RgbaImage tray_idle_icon(const std::optional<framework::RgbaImage>& default_icon) {
  if (!default_icon) framework::panic("the application has no default window icon");
  if (!default_icon->valid()) {
    framework::panic(fmt::format("the default window icon is broken: {} x {} pixels in {} bytes", default_icon->width,
                                 default_icon->height, default_icon->pixels.size()));
  }
  return *default_icon;
}

common::Status setup_app(framework::App& app, const SetupOptions& options) {
  // 1. Start line.
  std::vector<std::string> shown_args;
  // The program path is left out; when it is the only argument, the list logs as [].
  if (options.args.size() > 1) shown_args.assign(options.args.begin() + 1, options.args.end());
  common::log_info("ravlo", fmt::format("Ravlo {} 启动，参数 {}", manifest::kIdentity.version, debug_list(shown_args)));

  // 2. Configuration folder.
  auto folder = manifest::app_config_dir();
  if (!folder.ok()) return common::error(folder.error());
  std::error_code error;
  // create_directories succeeds when the folder already exists; only a real failure sets error.
  std::filesystem::create_directories(folder.value(), error);
  if (error) return common::error(fmt::format("创建配置目录失败 {}：{}", common::path_to_utf8(folder.value()), common::error_message(error)));
  const auto config_path = folder.value() / "config.json";

  // 3-5. Settings, or the built-in ones.
  config::LoadedConfig loaded = config::load_config_file(config_path);

  // 6. Autostart repair: wanted, but neither way is in force (an entry the
  // desktop switched off stays off).
  if (loaded.config.autostart) platform::repair_autostart();

  // 7. Tray menu.
  TrayMenu menu = build_tray_menu();

  // 8-9. Recorder queue, flags and the shared state.
  auto [recorder_tx, recorder_rx] = common::make_channel<recorder::RecorderMsg>();
  auto mic_muted = std::make_shared<std::atomic<bool>>(false);
  auto recording_flag = std::make_shared<std::atomic<bool>>(false);
  app.manage(std::make_shared<State>(std::move(loaded), config_path, mic_muted, std::move(recorder_tx), menu.status,
                                     recording_flag));

  // 10-11. Blink thread, then the tray icon.
  const framework::RgbaImage idle_icon = tray_idle_icon(options.default_icon);
  // The blink thread starts before the tray exists; it queries has_tray on each tick, so it draws
  // only once the icon has been built.
  start_tray_icon_thread(app, recording_flag, idle_icon);
  auto tray = build_tray_icon(app, menu, idle_icon);
  if (!tray.ok()) return tray;

  // 12. Recording thread.
  std::thread([&app, body = options.recorder_thread, rx = std::move(recorder_rx), mic_muted]() mutable {
    body(app, std::move(rx), mic_muted);
  }).detach();

  // 13. Settings window, unless started with the session.
  bool autostart_launch = false;
  // --autostart in any position, including the first, suppresses the settings window.
  for (const auto& arg : options.args) autostart_launch = autostart_launch || arg == "--autostart";
  if (!autostart_launch) show_window(app, "settings");

  // 14. Save window for recordings that wait for a name.
  if (!config::config_snapshot(app.state<State>().config).pending.empty()) show_window(app, "save");
  return {};
}

}  // namespace ravlo

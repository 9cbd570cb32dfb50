/*
 * Builds the tray menu and icon, handles their events, and animates the icon while recording. A
 * menu click becomes a recorder message, a window or folder action, a store to the mute flag, or
 * an exit. A detached thread reads recording_flag every kBlinkPeriod and lets Blinker choose among
 * the dot, ring and idle images. Blinker alternates dot and ring while recording, sets idle once
 * when recording stops, and otherwise leaves the icon alone.
 */
#include "main/tray.h"

#include <filesystem>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/path_text.h"
#include "framework/run.h"
#include "main/state.h"
#include "main/windows.h"
#include "manifest/tray_frames.h"
#include "recorder/engine/messages.h"

namespace ravlo {

TrayMenu build_tray_menu() {
  using framework::MenuItem;
  // The status and mute items are built first and kept as members: the status line is handed to
  // State, and the mute item to the menu handler; the same items also appear in the list.
  TrayMenu menu{{}, MenuItem::text("status", recorder::status_text(recorder::RecordingStatus::idle()), false),
                MenuItem::check("mute", "麦克风静音")};
  menu.items = {
      menu.status,
      MenuItem::separator(),
      MenuItem::text("stop", "结束录制并保存"),
      MenuItem::text("skip", "跳过本次（不保存）"),
      menu.mute,
      MenuItem::separator(),
      MenuItem::text("folder", "打开视频目录"),
      MenuItem::text("settings", "设置"),
      MenuItem::text("quit", "退出"),
  };
  return menu;
}

common::Status build_tray_icon(framework::App& app, const TrayMenu& menu, const framework::RgbaImage& idle_icon) {
  framework::TrayConfig config;
  config.id = kTrayId;
  config.image = idle_icon;
  config.tooltip = recorder::status_tooltip(recorder::RecordingStatus::idle());
  config.menu = menu.items;
  config.menu_on_left_click = false;
  config.on_icon_event = [&app](const framework::TrayIconEvent& event) { on_tray_icon_event(app, event); };
  // The mute item is captured by value, and its checked() state is read when the click arrives.
  config.on_menu_event = [&app, mute = menu.mute](const std::string& id) { on_tray_menu_event(app, mute, id); };
  return app.create_tray(std::move(config));
}

void on_tray_menu_event(framework::App& app, const framework::MenuItem& mute, const std::string& item_id) {
  State& state = app.state<State>();
  auto send = [&](recorder::RecorderMsg message) {
    state.recorder_tx.with([&](recorder::RecorderSender& tx) { (void)tx.send(std::move(message)); });
  };
  if (item_id == "settings") {
    show_window(app, "settings");
  } else if (item_id == "folder") {
    open_output_folder(app);
  } else if (item_id == "stop") {
    send(recorder::TraySave{});
  } else if (item_id == "skip") {
    send(recorder::TraySkip{});
  } else if (item_id == "mute") {
    // The flag takes the item's checked state as it stands when the click is handled.
    state.mic_muted->store(mute.checked());
  } else if (item_id == "quit") {
    app.exit(0);
  }
}

void on_tray_icon_event(framework::App& app, const framework::TrayIconEvent& event) {
  if (event.kind == framework::TrayIconEvent::Kind::DoubleClick) show_window(app, "settings");
}

void open_output_folder(framework::App& app, std::function<void(common::Status)> done) {
  const auto out_dir = config::config_snapshot(app.state<State>().config).out_dir;
  std::error_code ignored;
  // A failure to create the folder is ignored; the result of opening it goes to done.
  std::filesystem::create_directories(out_dir, ignored);
  app.open_folder(common::path_to_utf8(out_dir), std::move(done));
}

framework::RgbaImage decode_blink_frame(std::span<const std::uint8_t> png) {
  auto decoded = framework::decode_png(png);
  // An embedded frame that cannot be decoded is fatal.
  if (!decoded.ok()) framework::panic(fmt::format("tray icon: {}", decoded.error()));
  return std::move(decoded.value());
}

BlinkFrames load_blink_frames() {
  // A braced list runs in order: the dot frame is decoded first.
  return BlinkFrames{decode_blink_frame(manifest::tray_dot_png()), decode_blink_frame(manifest::tray_ring_png())};
}

Blinker::Show Blinker::tick(bool recording, bool tray_exists) {
  // While recording, successive ticks alternate Dot and Ring. The first idle tick after that gives
  // Idle and resets ring_next, so the next recording begins on Dot; later idle ticks give Nothing.
  if (!recording && !was_recording) return Show::Nothing;
  // Without a tray, was_recording keeps its value, so the Idle image is still set once a tray
  // appears.
  if (!tray_exists) return Show::Nothing;
  Show show = Show::Idle;
  if (recording) {
    show = ring_next ? Show::Ring : Show::Dot;
    ring_next = !ring_next;
  } else {
    ring_next = false;
  }
  was_recording = recording;
  return show;
}

void start_tray_icon_thread(framework::App& app, std::shared_ptr<std::atomic<bool>> recording_flag,
                            framework::RgbaImage idle_icon) {
  BlinkFrames frames = load_blink_frames();
  std::thread([&app, recording_flag, frames = std::move(frames), idle_icon = std::move(idle_icon)] {
    Blinker blinker;
    for (;;) {
      std::this_thread::sleep_for(kBlinkPeriod);
      const bool recording = recording_flag->load();
      // has_tray is queried only when there may be something to draw.
      switch (blinker.tick(recording, (recording || blinker.was_recording) && app.has_tray(kTrayId))) {
        case Blinker::Show::Nothing: break;
        case Blinker::Show::Dot: (void)app.set_tray_image(kTrayId, frames.dot); break;
        case Blinker::Show::Ring: (void)app.set_tray_image(kTrayId, frames.ring); break;
        case Blinker::Show::Idle: (void)app.set_tray_image(kTrayId, idle_icon); break;
      }
    }
  }).detach();
}

}  // namespace ravlo

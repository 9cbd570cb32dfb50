#include "main/tray.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "common/path_text.h"
#include "common/log/log.h"
#include "main/state.h"
#include "main/windows.h"
#include "manifest/icons.h"
#include "recorder/engine/messages.h"

namespace ravlo {

TrayMenu build_tray_menu() {
  using framework::MenuItem;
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
  std::filesystem::create_directories(out_dir, ignored);
  app.open_folder(common::path_to_utf8(out_dir), std::move(done));
}

framework::RgbaImage draw_blink_frame(bool with_dot) {
  constexpr int kSize = 64;
  framework::RgbaImage image{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
  const double centre = (kSize - 1) / 2.0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // Rounded square with a 2 px margin and a corner radius of 15.
      const double half = kSize / 2.0 - 2.0;
      const double qx = std::max(std::abs(x - centre) - (half - 15.0), 0.0);
      const double qy = std::max(std::abs(y - centre) - (half - 15.0), 0.0);
      if (qx * qx + qy * qy > 15.0 * 15.0) continue;
      const double r = std::hypot(x - centre, y - centre);
      std::uint8_t* px = &image.pixels[(static_cast<std::size_t>(y) * kSize + x) * 4];
      if (r >= 15.0 && r <= 21.0) {
        px[0] = px[1] = px[2] = 255;
      } else if (with_dot && r <= 11.0) {
        px[0] = 239, px[1] = 68, px[2] = 68;
      } else {
        px[0] = px[1] = px[2] = 23;
      }
      px[3] = 255;
    }
  }
  return image;
}

framework::RgbaImage to_framework_image(const manifest::RgbaImage& image) {
  return framework::RgbaImage{static_cast<int>(image.width), static_cast<int>(image.height), image.rgba};
}

BlinkFrames load_blink_frames() {
#ifdef _WIN32
  // The Windows build has no PNG decoder: its frames are the drawn ones.
  return BlinkFrames{draw_blink_frame(true), draw_blink_frame(false)};
#else
  auto load = [](std::span<const uint8_t> png, const char* name, bool with_dot) {
    auto decoded = manifest::decode_png(png);
    if (decoded.ok()) {
      auto image = to_framework_image(decoded.value());
      if (image.valid()) return image;
    }
    common::log_warn("ravlo", fmt::format("托盘闪烁图像 {} 无法解码（{}），改用内置图像", name,
                                             decoded.ok() ? "尺寸不对" : decoded.error()));
    return draw_blink_frame(with_dot);
  };
  return BlinkFrames{load(manifest::tray_dot_png(), "dot", true), load(manifest::tray_ring_png(), "ring", false)};
#endif
}

Blinker::Show Blinker::tick(bool recording, bool tray_exists) {
  if (!recording && !was_recording) return Show::Nothing;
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

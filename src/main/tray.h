// The tray icon "main", its menu, the blink thread and the save folder item.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "framework/app.h"
#include "framework/image.h"
#include "framework/tray.h"

namespace ravlo {

inline constexpr const char* kTrayId = "main";
inline constexpr auto kBlinkPeriod = std::chrono::milliseconds(600);

struct TrayMenu {
  std::vector<framework::MenuItem> items;  // in menu order
  framework::MenuItem status;              // "status": the status line
  framework::MenuItem mute;                // "mute": the microphone check item
};

TrayMenu build_tray_menu();

common::Status build_tray_icon(framework::App& app, const TrayMenu& menu, const framework::RgbaImage& idle_icon);

void on_tray_menu_event(framework::App& app, const framework::MenuItem& mute, const std::string& item_id);
void on_tray_icon_event(framework::App& app, const framework::TrayIconEvent& event);

// Creates the save folder and opens it in the file manager. `done` (may be
// empty) gets the outcome later on the UI thread: an error only when no file
// manager could be started. The tray's item passes none and stays silent.
void open_output_folder(framework::App& app, std::function<void(common::Status)> done = {});

// One blink frame from its stored PNG. A frame that does not decode is a
// fatal error: the program does not start without its tray pictures.
framework::RgbaImage decode_blink_frame(std::span<const std::uint8_t> png);

// The two blink frames, decoded from the PNGs stored in the program (dot
// first), fatally as decode_blink_frame.
struct BlinkFrames {
  framework::RgbaImage dot;
  framework::RgbaImage ring;
};
BlinkFrames load_blink_frames();

// One tick of the blink loop, without the sleeping and the tray: which image
// to set, if any.
struct Blinker {
  bool was_recording = false;
  bool ring_next = false;
  enum class Show { Nothing, Dot, Ring, Idle };
  // `tray_exists`: whether the icon was found at this tick.
  Show tick(bool recording, bool tray_exists);
};

void start_tray_icon_thread(framework::App& app, std::shared_ptr<std::atomic<bool>> recording_flag,
                            framework::RgbaImage idle_icon);

}  // namespace ravlo

// The setup step: turns the started framework into the running recorder.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "framework/app.h"
#include "framework/image.h"
#include "recorder/engine/messages.h"

namespace ravlo {

// The body of the recording thread: handed the application, the receiving
// end of the recorder queue and the microphone-mute flag.
using RecorderThreadBody =
    std::function<void(framework::App& app, recorder::RecorderReceiver rx, std::shared_ptr<std::atomic<bool>> mic_muted)>;

struct SetupOptions {
  std::vector<std::string> args;  // program path first
  std::optional<framework::RgbaImage> default_icon;
  RecorderThreadBody recorder_thread;
};

common::Status setup_app(framework::App& app, const SetupOptions& options);

// ["a", "b \"c\""]: each argument quoted, with quotes, backslashes and
// control characters escaped.
std::string debug_list(const std::vector<std::string>& items);

// The tray's idle image: a copy of the default window icon. Without a usable
// one the program cannot show itself, which is a fatal error.
framework::RgbaImage tray_idle_icon(const std::optional<framework::RgbaImage>& default_icon);

}  // namespace ravlo

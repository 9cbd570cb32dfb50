// What a recording shows and the live scene items that show it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "recorder/obs/scene.h"
#include "recorder/obs/scene_context.h"

namespace recorder::capture {

using obs::MonitorHandle;
using obs::SceneContext;
using obs::SceneItemHandle;
using obs::WindowHandle;

// The game's top-level window.
struct GameWindow {
  WindowHandle window = 0;
  bool operator==(const GameWindow&) const = default;
};
// The whole monitor the game is on; the game's sound follows its window.
struct GameMonitor {
  MonitorHandle monitor = 0;
  WindowHandle window = 0;
  bool operator==(const GameMonitor&) const = default;
};
// The desktop of a monitor, after the game has gone; no game sound.
struct DesktopMonitor {
  std::string device_name;
  std::optional<std::string> device_id;
  MonitorHandle handle = 0;
  bool operator==(const DesktopMonitor&) const = default;
};
using CaptureTarget = std::variant<GameWindow, GameMonitor, DesktopMonitor>;

enum class CaptureKind { WindowAndAudio = 0, MonitorAndAudio = 1, DesktopOnly = 2 };

// "Window" or "Monitor", as log lines name a capture scope.
std::string_view capture_scope_name(CaptureKind kind);

struct CaptureState {
  CaptureTarget target;
  CaptureKind kind = CaptureKind::WindowAndAudio;
  SceneItemHandle video_item;
  std::optional<SceneItemHandle> audio_item;
};

// A pre-warmed video capture of the next game, parked off the canvas.
struct RelayCandidate {
  enum class Kind { WindowItem, MonitorItem };
  Kind kind = Kind::WindowItem;
  SceneItemHandle video_item;
};

// A display as it exists now.
struct MonitorEntry {
  std::string device_name;
  std::optional<std::string> device_id;
  MonitorHandle handle = 0;
  obs::DisplayRecord display;
};

// A monitor as the recorder remembers it.
struct MonitorIdentity {
  std::string device_name;
  std::optional<std::string> device_id;
  MonitorHandle handle = 0;
  bool operator==(const MonitorIdentity&) const = default;
};

enum class DesktopHealthFailure { MonitorMissing, NoFrame };
std::string_view desktop_health_failure_name(DesktopHealthFailure failure);

// Error texts shared by the capture operations.
inline constexpr const char* kUnreadableWindow = "读不到游戏窗口的标题或进程名";
inline constexpr const char* kGameMonitorMissing = "找不到游戏所在的显示器";
inline constexpr const char* kOriginalMonitorMissing = "找不到原游戏所在的显示器";
inline constexpr const char* kDesktopNeedsNoCandidate = "桌面目标无需候选预热";
inline constexpr const char* kNotReusableDesktop = "当前不是可复用的桌面源";

}  // namespace recorder::capture

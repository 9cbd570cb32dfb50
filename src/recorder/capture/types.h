// The live scene items that show a recording, and the texts of capture errors.
#pragma once

#include <optional>

#include "recorder/capture/records.h"
#include "recorder/obs/scene.h"
#include "recorder/obs/scene_context.h"

namespace recorder::capture {

using obs::SceneContext;
using obs::SceneItemHandle;

enum class CaptureKind { WindowAndAudio = 0, MonitorAndAudio = 1, DesktopOnly = 2 };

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

// Error texts shared by the capture operations.
inline constexpr const char* kUnreadableWindow = "读不到游戏窗口的标题或进程名";
inline constexpr const char* kGameMonitorMissing = "找不到游戏所在的显示器";
inline constexpr const char* kOriginalMonitorMissing = "找不到原游戏所在的显示器";
inline constexpr const char* kDesktopNeedsNoCandidate = "桌面目标无需候选预热";
inline constexpr const char* kNotReusableDesktop = "当前不是可复用的桌面源";

}  // namespace recorder::capture

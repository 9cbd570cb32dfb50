// The recorder's holder of libobs: the running instance, the scene "main",
// the canvas size and the one source counter of the process. Only the
// recording thread uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/common/types.h"
#include "recorder/obs/runtime.h"
#include "recorder/obs/scene.h"
#include "recorder/obs/source_types.h"

namespace recorder::obs {

// What the capture code needs from the desktop; filled from the platform
// layer by whoever builds the context, and by fakes in tests.
struct DesktopLookup {
  // The window identity string given to window capture; none when it cannot be built.
  std::function<std::optional<std::string>(platform::WindowHandle)> window_id;
  // The current displays in the system's order; the text of an error follows
  // "Display info error: ".
  std::function<common::Result<std::vector<platform::DisplayInfo>>()> displays;
};

struct SceneContext {
  RuntimePtr runtime;
  SceneHandle scene;
  std::uint32_t canvas_width = 1920;
  std::uint32_t canvas_height = 1080;
  std::uint64_t source_counter = 0;
  SourceTypes types = native_source_types();
  DesktopLookup desktop;
};

// Draws the next number of the process-wide counter: "game-4".
std::string next_source_name(SceneContext& context, std::string_view prefix);

}  // namespace recorder::obs

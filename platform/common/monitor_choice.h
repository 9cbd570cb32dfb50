// Choosing the monitor of a window, the way Windows's nearest-monitor rule does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/common/types.h"

namespace platform {

// A rectangle in screen pixels.
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The index of the monitor with the largest share of the window; when the
// window overlaps none, the monitor nearest to it (shortest gap between the
// rectangles). Ties go to the earlier monitor. None for an empty list.
std::optional<std::size_t> nearest_monitor(const ScreenRect& window, const std::vector<ScreenRect>& monitors);

// A handle for a monitor of this name and geometry: equal while nothing about
// the monitor changes, never 0.
MonitorHandle monitor_handle_for(std::string_view name, const ScreenRect& geometry);

}  // namespace platform

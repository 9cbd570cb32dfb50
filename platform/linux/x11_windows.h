// Window queries shared by the window list and the monitor lookup.
#pragma once

#include <xcb/xcb.h>

#include <optional>

#include "platform/common/monitor_choice.h"
#include "platform/linux/x11_session.h"

namespace platform::x11 {

// The window's rectangle on the root window; none when it is gone.
std::optional<ScreenRect> window_rect(Session& x, xcb_window_t window);

}  // namespace platform::x11

// Window queries shared by the window list and the monitor lookup.
#pragma once

#include "platform/linux/x11_headers.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/common/monitor_choice.h"
#include "platform/common/window_filter.h"
#include "platform/linux/x11_session.h"

namespace platform::x11 {

// Iconic in WM_STATE, or hidden in _NET_WM_STATE.
bool is_minimised(Session& x, Window window);
// _NET_WM_NAME, else WM_NAME, up to the first NUL; uncut.
std::string window_title(Session& x, Window window);
// The window's rectangle on the root window; none when it is gone.
std::optional<ScreenRect> window_rect(Session& x, Window window);
// The managed windows, topmost first.
std::vector<Window> clients_topmost_first(Session& x);
WindowFacts window_facts(Session& x, Window window, std::optional<unsigned long> current_desktop);

}  // namespace platform::x11

// The strings by which libobs window capture finds a window again.
#pragma once

#include <string>
#include <string_view>

#include "platform/common/types.h"

namespace platform {

// One part of the Windows identity: "#" becomes "#22", then ":" becomes "#3A"
// (so the "#" written for ":" is not escaped again).
std::string escape_identity_part(std::string_view part);

// The Windows capture identity: title, class and executable, each escaped,
// joined by ":".
std::string window_identity_string(std::string_view title, std::string_view window_class, std::string_view exe);

// The X11 capture identity that xcomposite_input reads from `capture_window`:
// the decimal XID, the title and the WM_CLASS instance name, joined by "\r\n".
std::string xcomposite_window_id(WindowHandle xid, std::string_view title, std::string_view class_instance);

}  // namespace platform

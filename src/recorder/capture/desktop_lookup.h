// The desktop lookups of the capture code, served by the platform layer.
#pragma once

#include "recorder/obs/scene_context.h"

namespace recorder::capture {

// Window identities from platform::obs_window_id, displays from
// platform::list_monitors with each one's platform::monitor_device_id.
obs::DesktopLookup platform_desktop_lookup();

}  // namespace recorder::capture

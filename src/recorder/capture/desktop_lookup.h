// The desktop lookups of the capture code, served by the platform layer.
#pragma once

#include "recorder/obs/scene_context.h"

namespace recorder::capture {

// Window identities from platform::obs_window_id, displays with their device
// ids from platform::list_monitors.
obs::DesktopLookup platform_desktop_lookup();

}  // namespace recorder::capture

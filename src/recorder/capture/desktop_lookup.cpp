#include "recorder/capture/desktop_lookup.h"

#include "platform/platform.h"

namespace recorder::capture {

obs::DesktopLookup platform_desktop_lookup() {
  obs::DesktopLookup lookup;
  lookup.window_id = [](platform::WindowHandle window) { return platform::obs_window_id(window); };
  // Each backend's list already carries every display's device id.
  lookup.displays = [] { return platform::list_monitors(); };
  return lookup;
}

}  // namespace recorder::capture

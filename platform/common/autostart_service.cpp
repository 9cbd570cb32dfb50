// The autostart calls of platform.h, the same on every system: a backend
// gives its places and its two ways, the decisions are autostart.cpp's.
// Built into the backend's library, which it calls.
#include "platform/platform.h"

namespace platform {

std::filesystem::path startup_shortcut_path() { return startup_shortcut_path(default_autostart_places()); }

AutostartMode autostart_mode() { return autostart_mode(default_autostart_places()); }

AutostartMode autostart_mode(const AutostartPlaces& places) { return autostart_mode_of(*autostart_ways(places)); }

common::Result<AutostartMode> apply_autostart(bool on) { return apply_autostart(default_autostart_places(), on); }

common::Result<AutostartMode> apply_autostart(const AutostartPlaces& places, bool on) {
  return apply_autostart_with(*autostart_ways(places), on);
}

void repair_autostart() { repair_autostart(default_autostart_places()); }

void repair_autostart(const AutostartPlaces& places) { repair_autostart_with(*autostart_ways(places)); }

}  // namespace platform

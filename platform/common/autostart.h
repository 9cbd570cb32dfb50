// Starting with the session: two per-user ways, tried in a fixed order. The
// first is what the mode calls `Registry` (the Run value on Windows, an XDG
// autostart entry on Linux), the second `StartupFolder` (the Startup-folder
// shortcut on Windows, a systemd user unit on Linux). The decisions are made
// here; the backends only write, remove and look for the two entries.
#pragma once

#include <string>

#include "common/result.h"
#include "platform/common/types.h"

namespace platform {

class AutostartWays {
 public:
  virtual ~AutostartWays() = default;

  // Whether the first way is in force; an error reads as not in force.
  virtual common::Result<bool> primary_enabled() = 0;
  virtual common::Status enable_primary() = 0;
  virtual common::Status disable_primary() = 0;

  // Whether the first way's entry is there but switched off in the desktop's
  // own startup settings: the user's choice, which a repair must not undo.
  virtual bool primary_switched_off() { return false; }

  // Whether the second way's entry exists.
  virtual bool fallback_exists() = 0;
  virtual common::Status write_fallback() = 0;
  // An entry that is already gone counts as removed.
  virtual common::Status remove_fallback() = 0;

  // The warning when the first way fails and the second is tried
  // ("{}" = the first way's error).
  virtual std::string fallback_warning(const std::string& primary_error) const = 0;
  // The error when both ways fail.
  virtual std::string both_failed(const std::string& primary_error, const std::string& fallback_error) const = 0;
};

// Registry when the first way is in force, else StartupFolder when the
// second's entry exists, else Off.
AutostartMode autostart_mode_of(AutostartWays& ways);

// Turns autostart on or off and logs the outcome under "ravlo". On: the first
// way, and on its success the second's entry is removed (errors ignored);
// when it fails, a warning and the second way. Off: both removals are always
// tried in order; the second's error wins over the first's.
common::Result<AutostartMode> apply_autostart_with(AutostartWays& ways, bool on);

// The start-up repair when the settings want autostart: turns it on when
// neither way is in force, except that an entry the desktop switched off
// stays off (logged as such).
void repair_autostart_with(AutostartWays& ways);

}  // namespace platform

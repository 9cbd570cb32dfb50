/*
 * Decides how autostart is switched on, switched off, read back and repaired, through the two ways
 * an AutostartWays backend supplies. The first way is always tried before the second. Turning on
 * leaves at most one way in force when it succeeds. Every apply logs its outcome.
 */
#include "platform/common/autostart.h"

#include <fmt/format.h>

#include "common/log/log.h"

namespace platform {

namespace {

constexpr const char* kTarget = "ravlo";

// After the first way succeeds, the second way's entry is removed so that both are not in force; a
// failed removal does not change the Registry result.
common::Result<AutostartMode> turn_on(AutostartWays& ways) {
  const common::Status primary = ways.enable_primary();
  if (primary.ok()) {
    (void)ways.remove_fallback();
    return AutostartMode::Registry;
  }
  // Only reached when the first way failed, so its error text is both logged here and passed to
  // both_failed.
  common::log_warn(kTarget, ways.fallback_warning(primary.error()));
  const common::Status fallback = ways.write_fallback();
  if (fallback.ok()) return AutostartMode::StartupFolder;
  return common::error(ways.both_failed(primary.error(), fallback.error()));
}

// Both removals run before either result is checked, so a failure in the first does not stop the
// second.
common::Result<AutostartMode> turn_off(AutostartWays& ways) {
  const common::Status primary = ways.disable_primary();
  const common::Status fallback = ways.remove_fallback();
  if (!fallback.ok()) return common::error(fallback.error());
  if (!primary.ok()) return common::error(primary.error());
  return AutostartMode::Off;
}

}  // namespace

// Off and any value outside the enum fall out of the switch to "off".
std::string_view autostart_mode_text(AutostartMode mode) {
  switch (mode) {
    case AutostartMode::Registry:
      return "registry";
    case AutostartMode::StartupFolder:
      return "startup_folder";
    case AutostartMode::Off:
      break;
  }
  return "off";
}

std::string_view autostart_mode_name(AutostartMode mode) {
  switch (mode) {
    case AutostartMode::Registry:
      return "Registry";
    case AutostartMode::StartupFolder:
      return "StartupFolder";
    case AutostartMode::Off:
      break;
  }
  return "Off";
}

// An error reading the first way reads as not in force, so the second way's entry decides between
// StartupFolder and Off.
AutostartMode autostart_mode_of(AutostartWays& ways) {
  const common::Result<bool> enabled = ways.primary_enabled();
  if (enabled.ok() && enabled.value()) return AutostartMode::Registry;
  return ways.fallback_exists() ? AutostartMode::StartupFolder : AutostartMode::Off;
}

// The result is passed on unchanged; only the log line differs between success and failure, and
// the failure line includes `on`.
common::Result<AutostartMode> apply_autostart_with(AutostartWays& ways, bool on) {
  common::Result<AutostartMode> result = on ? turn_on(ways) : turn_off(ways);
  if (result.ok()) {
    common::log_info(kTarget, fmt::format("开机自启：{}", autostart_mode_name(result.value())));
  } else {
    common::log_error(kTarget, fmt::format("开机自启设置失败（on={}）：{}", on, result.error()));
  }
  return result;
}

// Any mode but Off means autostart is already in force, so nothing is written. The result of the
// apply is dropped because apply_autostart_with has already logged it.
void repair_autostart_with(AutostartWays& ways) {
  if (autostart_mode_of(ways) != AutostartMode::Off) return;
  if (ways.primary_switched_off()) {
    common::log_info(kTarget, "开机自启已被桌面关闭，保持关闭");
    return;
  }
  (void)apply_autostart_with(ways, true);
}

}  // namespace platform

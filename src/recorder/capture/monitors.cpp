/*
 * Reads the current displays through the context's desktop enumerator and turns each one into a
 * MonitorEntry. Displays are then found by monitor handle or by remembered device id. Each lookup
 * enumerates again; nothing is cached between calls.
 */
#include "recorder/capture/monitors.h"

namespace recorder::capture {

common::Result<std::vector<MonitorEntry>> list_monitors(const SceneContext& context) {
  // An unset enumerator is an error, not an empty list.
  if (!context.desktop.displays) return common::error("Display info error: no display enumerator");
  auto displays = context.desktop.displays();
  if (!displays.ok()) return common::error("Display info error: " + displays.error());
  std::vector<MonitorEntry> entries;
  for (const auto& display : displays.value()) {
    // Name, id and handle are copied out of the display, which is also kept whole.
    entries.push_back({display.device_name, display.device_id, display.handle, display});
  }
  return entries;
}

common::Result<MonitorEntry> find_game_monitor(const SceneContext& context, MonitorHandle handle) {
  auto monitors = list_monitors(context);
  if (!monitors.ok()) return common::error(monitors.error());
  for (auto& entry : monitors.value()) {
    if (entry.handle == handle) return entry;
  }
  return common::error(kGameMonitorMissing);
}

common::Result<MonitorEntry> find_original_game_monitor(const SceneContext& context,
                                                        const MonitorIdentity& identity) {
  auto monitors = list_monitors(context);
  if (!monitors.ok()) return common::error(monitors.error());
  // Without a non-empty remembered id, no match is tried even if the handle or name would match.
  // An enumeration error is reported before this check.
  if (!identity.device_id || identity.device_id->empty()) return common::error(kOriginalMonitorMissing);
  for (auto& entry : monitors.value()) {
    // Entries with no id never match, and the first equal id wins.
    if (entry.device_id && *entry.device_id == *identity.device_id) return entry;
  }
  return common::error(kOriginalMonitorMissing);
}

std::string monitor_id_of(const MonitorEntry& entry) {
  // An id that is absent or "" falls back to the device name.
  if (entry.device_id && !entry.device_id->empty()) return *entry.device_id;
  return entry.device_name;
}

}  // namespace recorder::capture

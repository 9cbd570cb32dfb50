// The monitors that exist now, looked up afresh at every call so that an
// unplugged monitor is never found.
#pragma once

#include <vector>

#include "common/result.h"
#include "recorder/capture/types.h"

namespace recorder::capture {

common::Result<std::vector<MonitorEntry>> list_monitors(const SceneContext& context);
// The display with the game window's monitor handle.
common::Result<MonitorEntry> find_game_monitor(const SceneContext& context, MonitorHandle handle);
// The display with the remembered device id (exact text); other fields play no part.
common::Result<MonitorEntry> find_original_game_monitor(const SceneContext& context, const MonitorIdentity& identity);

// The id given to monitor capture: the device id when present and not empty,
// else the device name.
std::string monitor_id_of(const MonitorEntry& entry);

}  // namespace recorder::capture

/*
 * Turns display entries and platform monitor info into MonitorIdentity records and decides whether
 * two identities are the same screen.
 */
#include "recorder/capture/records.h"

namespace recorder::capture {

MonitorIdentity identity_of(const MonitorEntry& entry) { return {entry.device_name, entry.device_id, entry.handle}; }

MonitorIdentity identity_of(const platform::MonitorInfo& info) {
  return {info.device_name, info.device_id, info.handle};
}

namespace {

// An empty string counts as no id.
bool has_id(const std::optional<std::string>& id) { return id.has_value() && !id->empty(); }

}  // namespace

bool same_screen(const MonitorIdentity& a, const MonitorIdentity& b) {
  // An id on a decides alone: "A" against an absent id is false.
  if (has_id(a.device_id)) return has_id(b.device_id) && *a.device_id == *b.device_id;
  if (has_id(b.device_id)) return false;
  // With no ids, handles must match, and names matter only when both are non-empty.
  return a.handle == b.handle && (a.device_name.empty() || b.device_name.empty() || a.device_name == b.device_name);
}

std::string_view desktop_health_failure_name(DesktopHealthFailure failure) {
  // Every value other than MonitorMissing is named "NoFrame".
  return failure == DesktopHealthFailure::MonitorMissing ? "MonitorMissing" : "NoFrame";
}

}  // namespace recorder::capture

/*
 * Sends an event to every open window, re-posting itself to the UI thread when called from
 * elsewhere. Failures for single windows are ignored.
 */
#include "framework/app.h"

namespace framework {

common::Status App::emit_all(const std::string& event, const nlohmann::ordered_json& payload) {
  if (!on_ui_thread()) {
    return post([this, event, payload] { (void)emit_all(event, payload); });
  }
  for (const auto& label : window_labels()) (void)emit_to(label, event, payload);
  return {};
}

}  // namespace framework

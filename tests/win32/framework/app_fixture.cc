/*
 * Builds a Win32App whose run-event callback records each event's kind and code in a vector shared
 * with the fixture, and, with keep_running, refuses exit requests carrying no code.
 */
#include "app_fixture.h"

namespace win32_test {

AppFixture::AppFixture(bool keep_running, framework::AppContext context) {
  framework::AppConfig config;
  config.context = std::move(context);
  config.context.product_name = "Ravlo";
  auto events = run_events_;
  config.on_run_event = [events, keep_running](framework::App&, framework::RunEvent& event) {
    events->push_back({event.kind, event.exit_code});
    if (keep_running && event.kind == framework::RunEvent::Kind::ExitRequested && !event.exit_code) {
      event.prevent_exit = true;
    }
  };
  app_ = std::make_unique<framework::win32::Win32App>(std::move(config));
}

}  // namespace win32_test

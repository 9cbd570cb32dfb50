// A Win32App on the test's thread, with the run events it sent recorded.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "desktop.h"
#include "framework/win32/win32_app.h"

namespace win32_test {

struct RecordedRunEvent {
  framework::RunEvent::Kind kind = framework::RunEvent::Kind::Ready;
  std::optional<int> exit_code;
};

class AppFixture {
 public:
  // `keep_running`: refuse exit requests without a code, as the program does.
  explicit AppFixture(bool keep_running = false, framework::AppContext context = {});

  framework::win32::Win32App& app() { return *app_; }
  const std::vector<RecordedRunEvent>& run_events() const { return *run_events_; }

 private:
  std::shared_ptr<std::vector<RecordedRunEvent>> run_events_ = std::make_shared<std::vector<RecordedRunEvent>>();
  std::unique_ptr<framework::win32::Win32App> app_;
};

}  // namespace win32_test

/*
 * Puts an error-logging panic hook in front of the hook installed before it, and routes crash
 * reports into a log file with the same record.
 */
#include "main/panic_hook.h"

#include "common/log/log.h"
#include "framework/run.h"

namespace ravlo {

void install_panic_hook() {
  // Static, so the capture-less hook lambda can still reach the hook it replaced.
  static framework::PanicHook previous;
  previous = framework::set_panic_hook([](const std::string& report) {
    common::log_error("ravlo", "panic: " + report);
    if (previous) previous(report);
  });
}

void keep_crash_reports_in(const std::filesystem::path& log_file) {
  framework::set_crash_log(log_file, "ravlo", "panic: ");
}

}  // namespace ravlo

#include "main/panic_hook.h"

#include "common/log/log.h"
#include "framework/run.h"

namespace ravlo {

void install_panic_hook() {
  static framework::PanicHook previous;
  previous = framework::set_panic_hook([](const std::string& report) {
    common::log_error("ravlo", "panic: " + report);
    if (previous) previous(report);
  });
}

}  // namespace ravlo

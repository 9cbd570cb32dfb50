// Inside the framework: the hook that panic() and the crash handlers report to.
#pragma once

#include <string>

namespace framework {

// Runs the installed panic hook with this report.
void run_panic_hook(const std::string& report);

#ifdef _WIN32
// Reports structured exceptions that nothing handles (framework/win32).
void install_crash_filter();
#endif

}  // namespace framework

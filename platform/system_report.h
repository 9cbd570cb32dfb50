// The system facts of the diagnostics report (sysinfo.txt), read by the
// platform layer.
#pragma once

#include <string>
#include <vector>

namespace platform {

// One line per fact, each "Name: value"; a fact that cannot be read gives
// "error: " and the reason as its value. Windows: "OS", "GPU", "Antivirus",
// "Admin", "HKCU Run", "StartupApproved", "Startup lnk", in that order.
std::vector<std::string> system_report_lines();

}  // namespace platform

// The fatal-error record: "panic: {}" at error level under "ravlo", then the
// previous hook (which reports on standard error).
#pragma once

#include <filesystem>

namespace ravlo {

void install_panic_hook();

// A crash's report goes into `log_file` as the same record (written the way
// a crash handler may).
void keep_crash_reports_in(const std::filesystem::path& log_file);

}  // namespace ravlo

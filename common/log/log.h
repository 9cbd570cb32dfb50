// The one process-wide log. Every module logs through these functions with a
// target such as "ravlo" or "ravlo::recorder". Until a sink is installed
// records go nowhere, as at start-up before the log file is opened.
#pragma once

#include <functional>
#include <string_view>

namespace common {

enum class LogLevel { Error, Warn, Info };

// Receives every record that passes the filter (info and above).
using LogSink = std::function<void(LogLevel level, std::string_view target, std::string_view message)>;

// Replaces the process-wide sink; an empty function drops records again.
void set_log_sink(LogSink sink);

void log(LogLevel level, std::string_view target, std::string_view message);
inline void log_error(std::string_view target, std::string_view message) { log(LogLevel::Error, target, message); }
inline void log_warn(std::string_view target, std::string_view message) { log(LogLevel::Warn, target, message); }
inline void log_info(std::string_view target, std::string_view message) { log(LogLevel::Info, target, message); }

}  // namespace common

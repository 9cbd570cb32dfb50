// The two autostart entries of the Linux build, as text: an XDG autostart
// desktop entry (the first way) and a systemd user unit wanted by the
// graphical session (the second way). Both start the program with
// "--autostart".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kAutostartEntryName = "app.ravlo.recorder.desktop";
inline constexpr std::string_view kAutostartUnitName = "app.ravlo.recorder.service";
inline constexpr std::string_view kAutostartUnitTarget = "graphical-session.target";

// The program path as one quoted argument of a desktop entry's Exec key
// (quoting rules of the Desktop Entry spec, then its string escapes).
std::string desktop_exec_quote(std::string_view program);
// The program path as one quoted argument of a systemd ExecStart line.
std::string systemd_exec_quote(std::string_view program);

std::string autostart_entry_text(const std::filesystem::path& program);
std::string autostart_unit_text(const std::filesystem::path& program);

// The program an autostart entry should start, from the running program's
// /proc/self/exe link: a binary replaced while it runs (an upgrade) reads
// "<path> (deleted)", and the new file at <path> is the one to start. Empty
// when no file is at the path any more.
std::filesystem::path installed_program(const std::string& exe_link);

// Whether a desktop entry is in force: not Hidden, and not switched off
// through X-GNOME-Autostart-enabled (what desktops write when the user turns
// an entry off in their startup manager).
bool autostart_entry_enabled(std::string_view entry_text);

}  // namespace platform

/*
 * Produces the text of the two Linux autostart files, a desktop entry and a systemd user unit,
 * with the program path quoted by each format's rules. It also works out which program to start
 * from the /proc/self/exe link, and reads a desktop entry back to tell whether it is still
 * switched on.
 */
#include "platform/linux/autostart_files.h"

#include <fmt/format.h>

#include "common/path_text.h"

namespace platform {

namespace {

// A trailing '\r' is also cut, so entries with CRLF line ends parse the same.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string desktop_exec_quote(std::string_view program) {
  std::string quoted = "\"";
  for (const char c : program) {
    // Inside double quotes these four need a backslash, and '%' would start a field code, so it is
    // doubled. In the second pass each backslash doubles again: /a$b ends up as "/a\\$b" in the
    // file.
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  // The key's value is a string: its own escapes apply on top of the quoting.
  std::string value;
  for (const char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

// In ExecStart, '%' starts a specifier and '$' a variable, so both are doubled. For example,
// /x/100% becomes "/x/100%%".
std::string systemd_exec_quote(std::string_view program) {
  std::string quoted = "\"";
  for (const char c : program) {
    switch (c) {
      case '\\':
        quoted += "\\\\";
        break;
      case '"':
        quoted += "\\\"";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '%':
        quoted += "%%";
        break;
      case '$':
        quoted += "$$";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

std::string autostart_entry_text(const std::filesystem::path& program) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Ravlo\n"
      "Exec={} --autostart\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      desktop_exec_quote(common::path_to_utf8(program)));
}

std::string autostart_unit_text(const std::filesystem::path& program) {
  return fmt::format(
      "[Unit]\n"
      "Description=Ravlo game recorder\n"
      "PartOf={0}\n"
      "After={0}\n"
      "\n"
      "[Service]\n"
      "ExecStart={1} --autostart\n"
      "\n"
      "[Install]\n"
      "WantedBy={0}\n",
      kAutostartUnitTarget, systemd_exec_quote(common::path_to_utf8(program)));
}

std::filesystem::path installed_program(const std::string& exe_link) {
  constexpr std::string_view kDeleted = " (deleted)";
  std::string path = exe_link;
  // The suffix is cut only when something comes before it: "/usr/bin/ravlo (deleted)" gives
  // /usr/bin/ravlo.
  if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.resize(path.size() - kDeleted.size());
  }
  std::error_code code;
  // is_regular_file follows links and gives false on error, so a missing file, a folder or an
  // unreadable path all give an empty result.
  if (path.empty() || !std::filesystem::is_regular_file(path, code)) return {};
  return path;
}

// Keys count only inside a [Desktop Entry] group, and a later [Desktop Entry] header turns reading
// back on. Any Hidden=true or X-GNOME-Autostart-enabled=false line there makes the entry off; if
// neither key appears, the entry is on.
bool autostart_entry_enabled(std::string_view entry_text) {
  bool in_main_group = false;
  while (!entry_text.empty()) {
    const std::size_t end = entry_text.find('\n');
    const std::string_view line = trim(entry_text.substr(0, end));
    // A last line without '\n' is still read, and then the text is left empty so the loop stops.
    entry_text = end == std::string_view::npos ? std::string_view() : entry_text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    const std::string_view value = trim(line.substr(equals + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

}  // namespace platform

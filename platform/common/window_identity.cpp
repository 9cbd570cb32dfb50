/*
 * Builds the strings libobs window capture uses to find a window again: an escaped title, class
 * and executable for Windows, and a raw XID, title and class instance for X11.
 */
#include "platform/common/window_identity.h"

#include <fmt/format.h>

namespace platform {

std::string escape_identity_part(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (const char c : part) {
    // '#' is escaped first so that a literal "#3A" in a title becomes "#223A" and cannot be read
    // back as an escaped ':'.
    if (c == '#') {
      out += "#22";
    } else if (c == ':') {
      out += "#3A";
    } else {
      out += c;
    }
  }
  return out;
}

std::string window_identity_string(std::string_view title, std::string_view window_class, std::string_view exe) {
  return fmt::format("{}:{}:{}", escape_identity_part(title), escape_identity_part(window_class),
                     escape_identity_part(exe));
}

std::string xcomposite_window_id(WindowHandle xid, std::string_view title, std::string_view class_instance) {
  return fmt::format("{}\r\n{}\r\n{}", xid, title, class_instance);
}

}  // namespace platform

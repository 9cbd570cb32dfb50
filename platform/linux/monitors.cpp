// Monitors through RandR 1.5 monitors: the same list, in the same order, that
// libobs's xshm_input counts its `screen` setting by.
#include <xcb/randr.h>

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "common/utf8.h"
#include "platform/linux/x11_session.h"
#include "platform/linux/x11_windows.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Reads the active RandR monitors in reply order, so list position is the number xshm_input's
// screen setting uses. All atom-name requests are sent in the first loop before any reply is
// awaited in the second.
common::Result<std::vector<DisplayInfo>> read_monitors(x11::Session& x) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x.connection(), &xcb_randr_id);
  if (extension == nullptr || extension->present == 0) return common::error("RandR is not available on this display");
  x11::Reply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(x.connection(), xcb_randr_query_version(x.connection(), 1, 5), nullptr));
  // Monitor listing needs RandR 1.5, so a server answering 1.0 to 1.4 is refused with the message
  // below.
  if (!version || (version->major_version == 1 && version->minor_version < 5)) {
    return common::error("RandR 1.5 is not available on this display");
  }
  xcb_generic_error_t* error = nullptr;
  x11::Reply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
      x.connection(), xcb_randr_get_monitors(x.connection(), x.root(), 1), &error));
  if (!reply) {
    // The reply can fail with no error filled in; the code then shows as 0. The error is freed
    // here because the caller owns it.
    const int code = error != nullptr ? error->error_code : 0;
    std::free(error);
    return common::error(fmt::format("RandR did not list the monitors (X error {})", code));
  }

  std::vector<DisplayInfo> list;
  std::vector<xcb_get_atom_name_cookie_t> names;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t& m = *it.data;
    DisplayInfo info;
    info.x = m.x;
    info.y = m.y;
    info.width = m.width;
    info.height = m.height;
    info.primary = m.primary != 0;
    // Index is the position in list; for example, the third monitor listed gets 2.
    info.index = static_cast<std::uint32_t>(list.size());
    list.push_back(info);
    names.push_back(xcb_get_atom_name(x.connection(), m.name));
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    x11::Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(x.connection(), names[i], nullptr));
    // Atom names are bytes; the name is shown and stored as text.
    if (name) {
      list[i].device_name = common::utf8::replace_invalid(
          std::string_view(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get())));
    }
    // The name is the monitor's identity; a nameless one still needs one.
    if (list[i].device_name.empty()) list[i].device_name = fmt::format("monitor-{}", i);
    list[i].device_id = list[i].device_name;
    list[i].handle =
        monitor_handle_for(list[i].device_name, ScreenRect{list[i].x, list[i].y, list[i].width, list[i].height});
  }
  return list;
}

}  // namespace

common::Result<std::vector<DisplayInfo>> list_monitors() {
  x11::Session x;
  if (!x) {
    const char* name = std::getenv("DISPLAY");
    // When DISPLAY is unset, the message shows an empty pair of quotes.
    return common::error(fmt::format("cannot open the X display \"{}\"", name != nullptr ? name : ""));
  }
  return read_monitors(x);
}

std::optional<MonitorInfo> monitor_of_window(WindowHandle window) {
  x11::Session x;
  // Zero is refused, and so is any handle that does not fit a 32-bit X window id, before it is
  // cast to one.
  if (!x || window == 0 || window > 0xFFFFFFFFU) return std::nullopt;
  const auto rect = x11::window_rect(x, static_cast<xcb_window_t>(window));
  if (!rect) return std::nullopt;
  auto monitors = read_monitors(x);
  if (!monitors.ok()) return std::nullopt;

  std::vector<ScreenRect> rects;
  for (const DisplayInfo& m : monitors.value()) rects.push_back(ScreenRect{m.x, m.y, m.width, m.height});
  // The index found in rects is valid in monitors because rects is built from monitors in the same
  // order.
  const auto index = nearest_monitor(*rect, rects);
  if (!index) return std::nullopt;
  const DisplayInfo& m = monitors.value()[*index];
  // A monitor with no area is treated as no match.
  if (m.width == 0 || m.height == 0) return std::nullopt;
  return MonitorInfo{m.device_name, m.device_name, m.handle, m.width, m.height};
}

// Gives the name back only when a current monitor still carries it. Each call opens its own X
// connection through list_monitors.
std::optional<std::string> monitor_device_id(const std::string& device_name) {
  if (device_name.empty()) return std::nullopt;
  auto monitors = list_monitors();
  if (!monitors.ok()) return std::nullopt;
  for (const DisplayInfo& m : monitors.value()) {
    if (m.device_name == device_name) return m.device_name;
  }
  return std::nullopt;
}

void dwm_flush() {
  // One round trip: everything sent before it has been carried out.
  x11::Session x;
  if (!x) return;
  // The reply is never read; only waiting for it matters.
  x11::Reply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(x.connection(), xcb_get_input_focus(x.connection()), nullptr));
}

}  // namespace platform

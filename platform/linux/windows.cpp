// Top-level windows through EWMH: the window manager's stacking list, read
// topmost first, each window turned into WindowFacts for the shared filter.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11_headers.h"
#include "platform/linux/x11_session.h"
#include "platform/linux/x11_windows.h"
#include "platform/platform.h"

namespace platform {

namespace x11 {

namespace {

constexpr unsigned long kAllDesktops = 0xFFFFFFFFUL;
constexpr unsigned long kIconicState = 3;

bool contains(const std::optional<std::vector<unsigned long>>& values, Atom wanted) {
  return values && std::find(values->begin(), values->end(), wanted) != values->end();
}

std::string up_to_nul(std::string text) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

}  // namespace

bool is_minimised(Session& x, Window window) {
  const auto wm_state = x.first_long(window, "WM_STATE", x.atom("WM_STATE"));
  if (wm_state && *wm_state == kIconicState) return true;
  return contains(x.longs(window, "_NET_WM_STATE", XA_ATOM), x.atom("_NET_WM_STATE_HIDDEN"));
}

std::string window_title(Session& x, Window window) {
  if (auto name = x.text(window, x.atom("_NET_WM_NAME")); name && !name->empty()) return up_to_nul(*name);
  if (auto name = x.text(window, XA_WM_NAME)) return up_to_nul(*name);
  return {};
}

std::optional<ScreenRect> window_rect(Session& x, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(x.display(), window, &attributes) == 0) return std::nullopt;
  int root_x = 0;
  int root_y = 0;
  Window child = None;
  if (XTranslateCoordinates(x.display(), window, x.root(), 0, 0, &root_x, &root_y, &child) == 0) {
    return std::nullopt;
  }
  return ScreenRect{root_x, root_y, static_cast<std::uint32_t>(std::max(attributes.width, 0)),
                    static_cast<std::uint32_t>(std::max(attributes.height, 0))};
}

std::vector<Window> clients_topmost_first(Session& x) {
  auto clients = x.longs(x.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  if (!clients) clients = x.longs(x.root(), "_NET_CLIENT_LIST", XA_WINDOW);
  if (!clients) return {};
  // The stacking list runs bottom to top.
  return std::vector<Window>(clients->rbegin(), clients->rend());
}

WindowFacts window_facts(Session& x, Window window, std::optional<unsigned long> current_desktop) {
  WindowFacts facts;
  facts.handle = window;

  XWindowAttributes attributes{};
  if (XGetWindowAttributes(x.display(), window, &attributes) == 0) return facts;  // gone: not visible
  facts.visible = attributes.map_state == IsViewable || is_minimised(x, window);

  Window owner = None;
  facts.has_owner = XGetTransientForHint(x.display(), window, &owner) != 0 && owner != None;

  const auto types = x.longs(window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  const auto states = x.longs(window, "_NET_WM_STATE", XA_ATOM);
  facts.tool_window = contains(types, x.atom("_NET_WM_WINDOW_TYPE_UTILITY")) ||
                      contains(types, x.atom("_NET_WM_WINDOW_TYPE_DOCK")) ||
                      contains(types, x.atom("_NET_WM_WINDOW_TYPE_TOOLBAR")) ||
                      contains(types, x.atom("_NET_WM_WINDOW_TYPE_SPLASH")) ||
                      contains(states, x.atom("_NET_WM_STATE_SKIP_TASKBAR"));

  const auto desktop = x.first_long(window, "_NET_WM_DESKTOP", XA_CARDINAL);
  facts.cloaked = desktop && current_desktop && *desktop != kAllDesktops && *desktop != *current_desktop;

  facts.title = cut_title(window_title(x, window));
  if (const auto rect = window_rect(x, window)) {
    facts.left = rect->x;
    facts.top = rect->y;
    facts.right = static_cast<std::int32_t>(rect->x + static_cast<std::int64_t>(rect->width));
    facts.bottom = static_cast<std::int32_t>(rect->y + static_cast<std::int64_t>(rect->height));
  }
  facts.pid = static_cast<std::uint32_t>(x.first_long(window, "_NET_WM_PID", XA_CARDINAL).value_or(0));
  return facts;
}

}  // namespace x11

std::vector<WindowEntry> list_top_windows() {
  std::vector<WindowEntry> list;
  x11::Session x;
  if (!x) return list;
  const auto current_desktop = x.first_long(x.root(), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
  for (const Window window : x11::clients_topmost_first(x)) {
    top_window_filter(x11::window_facts(x, window, current_desktop), list);
  }
  return list;
}

std::optional<WindowHandle> foreground_window() {
  x11::Session x;
  if (!x) return std::nullopt;
  const auto active = x.first_long(x.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!active || *active == None) return std::nullopt;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(x.display(), *active, &attributes) == 0) return std::nullopt;
  if (x11::is_minimised(x, *active)) return std::nullopt;
  return static_cast<WindowHandle>(*active);
}

std::optional<std::string> obs_window_id(WindowHandle window) {
  x11::Session x;
  if (!x || window == 0) return std::nullopt;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(x.display(), window, &attributes) == 0) return std::nullopt;
  // WM_CLASS holds "instance\0class\0"; libobs compares the instance.
  std::string instance = x.text(window, XA_WM_CLASS).value_or(std::string());
  instance.resize(std::min(instance.size(), instance.find('\0')));
  return xcomposite_window_id(window, x11::window_title(x, window), instance);
}

}  // namespace platform

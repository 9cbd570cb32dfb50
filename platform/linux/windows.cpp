// Top-level windows through EWMH: the window manager's stacking list, read
// topmost first, each window turned into WindowFacts for the shared filter.
// Every window's requests are sent before any reply is read.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/linux/window_owners.h"
#include "platform/linux/x11_session.h"
#include "platform/linux/x11_windows.h"
#include "platform/platform.h"

namespace platform {

namespace x11 {

namespace {

// The _NET_WM_DESKTOP value of a window shown on every desktop; such a window is never counted as
// cloaked.
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFFU;
// The WM_STATE value of an iconic (minimised) window.
constexpr std::uint32_t kIconicState = 3;

// An absent list contains nothing.
bool contains(const std::optional<std::vector<std::uint32_t>>& values, xcb_atom_t wanted) {
  return values && std::find(values->begin(), values->end(), wanted) != values->end();
}

struct RectRequests {
  xcb_get_geometry_cookie_t geometry{};
  xcb_translate_coordinates_cookie_t position{};
};

// Geometry gives the size, but its position is relative to the parent, which may be a window
// manager frame. Translating (0,0) into the root gives the top-left on the screen. Both requests
// are sent without waiting.
RectRequests request_rect(Session& x, xcb_window_t window) {
  return {xcb_get_geometry(x.connection(), window),
          xcb_translate_coordinates(x.connection(), window, x.root(), 0, 0)};
}

// Both replies are always claimed, even when the first has failed, so none is left unread on the
// connection. Either one missing gives none.
std::optional<ScreenRect> take_rect(Session& x, const RectRequests& requests) {
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x.connection(), requests.geometry, &error));
  std::free(error);
  error = nullptr;
  Reply<xcb_translate_coordinates_reply_t> position(
      xcb_translate_coordinates_reply(x.connection(), requests.position, &error));
  std::free(error);
  if (!geometry || !position) return std::nullopt;
  return ScreenRect{position->dst_x, position->dst_y, geometry->width, geometry->height};
}

// A reply means the window still exists. `viewable` is set only when it is mapped and so are all
// its ancestors.
bool take_exists(Session& x, xcb_get_window_attributes_cookie_t cookie, bool* viewable = nullptr) {
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(x.connection(), cookie, &error));
  std::free(error);
  if (viewable != nullptr) *viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  return reply != nullptr;
}

struct NameRequests {
  xcb_get_property_cookie_t net_name{};
  xcb_get_property_cookie_t name{};
};

NameRequests request_name(Session& x, xcb_window_t window) {
  return {request_property(x, window, x.atom(AtomId::NetWmName), 4096),
          request_property(x, window, XCB_ATOM_WM_NAME, 4096)};
}

// _NET_WM_NAME, else WM_NAME; uncut. Clients put any bytes there: what is
// not UTF-8 reads as U+FFFD, as a Windows title does.
std::string take_name(Session& x, const NameRequests& requests) {
  const auto net_name = take_property(x, requests.net_name);
  const auto name = take_property(x, requests.name);
  // An empty _NET_WM_NAME falls through to WM_NAME, just like a missing one.
  if (auto value = text(net_name.get()); value && !value->empty()) return common::utf8::replace_invalid(*value);
  return common::utf8::replace_invalid(text(name.get()).value_or(std::string()));
}

struct MinimisedRequests {
  xcb_get_property_cookie_t wm_state{};
  xcb_get_property_cookie_t net_state{};
};

MinimisedRequests request_minimised(Session& x, xcb_window_t window) {
  return {request_property(x, window, x.atom(AtomId::WmState)),
          request_property(x, window, x.atom(AtomId::NetWmState))};
}

// Iconic in WM_STATE, or hidden in _NET_WM_STATE; also hands back the states.
bool take_minimised(Session& x, const MinimisedRequests& requests,
                    std::optional<std::vector<std::uint32_t>>* states = nullptr) {
  const auto wm_state = take_property(x, requests.wm_state);
  const auto net_state = take_property(x, requests.net_state);
  auto state_list = cardinals(net_state.get(), XCB_ATOM_ATOM);
  // Minimised if WM_STATE's first value is 3, or if the _NET_WM_STATE list holds the hidden atom.
  const bool minimised = first_cardinal(wm_state.get(), x.atom(AtomId::WmState)) == kIconicState ||
                         contains(state_list, x.atom(AtomId::NetWmStateHidden));
  if (states != nullptr) *states = std::move(state_list);
  return minimised;
}

// Everything the filter reads of one window, in flight.
struct FactRequests {
  xcb_window_t window = XCB_NONE;
  xcb_get_window_attributes_cookie_t attributes{};
  MinimisedRequests minimised;
  xcb_get_property_cookie_t transient_for{};
  xcb_get_property_cookie_t type{};
  xcb_get_property_cookie_t desktop{};
  xcb_get_property_cookie_t pid{};
  NameRequests name;
  RectRequests rect;
};

// Queues every request for one window without reading any reply. Doing this for a whole list costs
// about one round trip, not one per request.
FactRequests request_facts(Session& x, xcb_window_t window) {
  FactRequests r;
  r.window = window;
  r.attributes = xcb_get_window_attributes(x.connection(), window);
  r.minimised = request_minimised(x, window);
  r.transient_for = request_property(x, window, XCB_ATOM_WM_TRANSIENT_FOR);
  r.type = request_property(x, window, x.atom(AtomId::NetWmWindowType));
  r.desktop = request_property(x, window, x.atom(AtomId::NetWmDesktop));
  r.pid = request_property(x, window, x.atom(AtomId::NetWmPid));
  r.name = request_name(x, window);
  r.rect = request_rect(x, window);
  return r;
}

// Each reply is claimed once. For a window that has vanished, the failed replies leave the facts
// at their defaults, apart from the handle.
WindowFacts take_facts(Session& x, const FactRequests& r, std::optional<std::uint32_t> current_desktop) {
  WindowFacts facts;
  facts.handle = r.window;

  bool viewable = false;
  const bool exists = take_exists(x, r.attributes, &viewable);
  std::optional<std::vector<std::uint32_t>> states;
  const bool minimised = take_minimised(x, r.minimised, &states);
  // A minimised window is unmapped and so not viewable, but it still counts as visible while it
  // exists.
  facts.visible = exists && (viewable || minimised);

  const auto transient_for = take_property(x, r.transient_for);
  const auto owner = first_cardinal(transient_for.get(), XCB_ATOM_WINDOW);
  // A WM_TRANSIENT_FOR that names a real window marks a dialog with an owner; None gives no owner.
  facts.has_owner = owner && *owner != XCB_NONE;

  const auto type_reply = take_property(x, r.type);
  const auto types = cardinals(type_reply.get(), XCB_ATOM_ATOM);
  // Utility, dock, toolbar and splash windows count as tool windows. So does any window whose
  // state asks to skip the taskbar.
  facts.tool_window = contains(types, x.atom(AtomId::NetWmWindowTypeUtility)) ||
                      contains(types, x.atom(AtomId::NetWmWindowTypeDock)) ||
                      contains(types, x.atom(AtomId::NetWmWindowTypeToolbar)) ||
                      contains(types, x.atom(AtomId::NetWmWindowTypeSplash)) ||
                      contains(states, x.atom(AtomId::NetWmStateSkipTaskbar));

  const auto desktop_reply = take_property(x, r.desktop);
  const auto desktop = first_cardinal(desktop_reply.get(), XCB_ATOM_CARDINAL);
  // Needs both desktops known. Example: current desktop 0 and window on 1 is cloaked. A window on
  // 0 or 0xFFFFFFFF is not, and so is a window with no _NET_WM_DESKTOP.
  facts.cloaked = desktop && current_desktop && *desktop != kAllDesktops && *desktop != *current_desktop;

  const auto pid_reply = take_property(x, r.pid);
  // The client's own _NET_WM_PID, or 0 when unset; list_top_windows overrides it with the server's
  // answer.
  facts.pid = first_cardinal(pid_reply.get(), XCB_ATOM_CARDINAL).value_or(0);

  facts.title = cut_title(take_name(x, r.name));
  if (const auto rect = take_rect(x, r.rect)) {
    facts.left = rect->x;
    facts.top = rect->y;
    // Right and bottom are exclusive edges: x 100 and width 800 give right 900. Without a
    // rectangle the edges keep their defaults.
    facts.right = static_cast<std::int32_t>(rect->x + static_cast<std::int64_t>(rect->width));
    facts.bottom = static_cast<std::int32_t>(rect->y + static_cast<std::int64_t>(rect->height));
  }
  return facts;
}

}  // namespace

// Both requests are in flight together; a window that no longer exists gives none.
std::optional<ScreenRect> window_rect(Session& x, xcb_window_t window) {
  const auto attributes = xcb_get_window_attributes(x.connection(), window);
  const RectRequests requests = request_rect(x, window);
  const bool exists = take_exists(x, attributes);
  auto rect = take_rect(x, requests);
  // The rectangle is taken even for a gone window so its replies are claimed.
  return exists ? rect : std::nullopt;
}

}  // namespace x11

// Opens a session of its own on every call; when it cannot connect, the list is empty.
std::vector<WindowEntry> list_top_windows() {
  std::vector<WindowEntry> list;
  x11::Session x;
  if (!x) return list;

  // All three root properties are requested before any reply is read.
  const auto stacking_cookie = x11::request_property(x, x.root(), x.atom(x11::AtomId::NetClientListStacking), 65536);
  const auto clients_cookie = x11::request_property(x, x.root(), x.atom(x11::AtomId::NetClientList), 65536);
  const auto desktop_cookie = x11::request_property(x, x.root(), x.atom(x11::AtomId::NetCurrentDesktop));
  const auto stacking = x11::take_property(x, stacking_cookie);
  const auto clients = x11::take_property(x, clients_cookie);
  const auto desktop = x11::take_property(x, desktop_cookie);
  auto windows = x11::cardinals(stacking.get(), XCB_ATOM_WINDOW);
  // Without a stacking list the client list is used, and the order is then that list's, not the
  // stacking order.
  if (!windows) windows = x11::cardinals(clients.get(), XCB_ATOM_WINDOW);
  if (!windows) return list;
  const auto current_desktop = x11::first_cardinal(desktop.get(), XCB_ATOM_CARDINAL);

  // The stacking list runs bottom to top.
  const std::vector<xcb_window_t> topmost_first(windows->rbegin(), windows->rend());
  // The owner query goes out first, then every window's fact requests, and only then is any reply
  // read. owners[i] and requests[i] both belong to topmost_first[i].
  const x11::OwnerRequest owners_request = x11::request_owner_pids(x, topmost_first);
  std::vector<x11::FactRequests> requests;
  requests.reserve(topmost_first.size());
  for (const xcb_window_t window : topmost_first) requests.push_back(x11::request_facts(x, window));
  // One pid per window, 0 where unknown, so indexing by i stays in range.
  const std::vector<std::uint32_t> owners = x11::take_owner_pids(x, owners_request, topmost_first);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    WindowFacts facts = x11::take_facts(x, requests[i], current_desktop);
    // The server knows who made the window; _NET_WM_PID is the client's own
    // word, kept only for when the server cannot say.
    if (owners[i] != 0) facts.pid = owners[i];
    // Facts reach the filter topmost first.
    top_window_filter(facts, list);
  }
  return list;
}

// The window from _NET_ACTIVE_WINDOW; none when the property is unset or None, the window is gone,
// or it is minimised.
std::optional<WindowHandle> foreground_window() {
  x11::Session x;
  if (!x) return std::nullopt;
  const auto active_reply =
      x11::take_property(x, x11::request_property(x, x.root(), x.atom(x11::AtomId::NetActiveWindow)));
  const auto active = x11::first_cardinal(active_reply.get(), XCB_ATOM_WINDOW);
  if (!active || *active == XCB_NONE) return std::nullopt;
  const auto attributes = xcb_get_window_attributes(x.connection(), *active);
  const auto minimised = x11::request_minimised(x, *active);
  const bool exists = x11::take_exists(x, attributes);
  // A minimised active window counts as no foreground window.
  if (x11::take_minimised(x, minimised) || !exists) return std::nullopt;
  return static_cast<WindowHandle>(*active);
}

std::optional<std::string> obs_window_id(WindowHandle window) {
  x11::Session x;
  // XIDs are 32 bits, so 0 or anything above 0xFFFFFFFF names no window.
  if (!x || window == 0 || window > 0xFFFFFFFFU) return std::nullopt;
  const auto xid = static_cast<xcb_window_t>(window);
  const auto attributes = xcb_get_window_attributes(x.connection(), xid);
  const auto name = x11::request_name(x, xid);
  const auto class_cookie = x11::request_property(x, xid, XCB_ATOM_WM_CLASS);
  const bool exists = x11::take_exists(x, attributes);
  std::string title = x11::take_name(x, name);
  // WM_CLASS holds "instance\0class\0"; libobs compares the instance.
  const auto class_reply = x11::take_property(x, class_cookie);
  const std::string instance = common::utf8::replace_invalid(x11::text(class_reply.get()).value_or(std::string()));
  // Every reply was claimed before this check, so a gone window leaves nothing pending.
  if (!exists) return std::nullopt;
  return xcomposite_window_id(window, title, instance);
}

}  // namespace platform

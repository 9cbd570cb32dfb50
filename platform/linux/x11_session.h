// The platform layer's own connection to the X server, through XCB: requests
// for many windows go out together and their replies are collected after, so
// a window list costs a couple of round trips instead of several per window.
// An error on a request (a window that vanished meanwhile) comes back with
// that request only; a lost connection makes every query come back empty and
// is opened again on the next call.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

// The atoms the platform layer reads, interned once per connection.
enum class AtomId {
  WmState,
  NetWmState,
  NetWmStateHidden,
  NetWmStateSkipTaskbar,
  NetWmWindowType,
  NetWmWindowTypeUtility,
  NetWmWindowTypeDock,
  NetWmWindowTypeToolbar,
  NetWmWindowTypeSplash,
  NetWmDesktop,
  NetCurrentDesktop,
  NetWmName,
  Utf8String,
  NetWmPid,
  NetClientListStacking,
  NetClientList,
  NetActiveWindow,
  Count,
};

struct Connection;

// The shared connection for one query; connects when there is none or the
// last one broke. XCB lets several threads use one connection at once, so no
// lock is held while a query waits for the server.
class Session {
 public:
  Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // False when no display could be reached.
  explicit operator bool() const;
  xcb_connection_t* connection() const;
  xcb_window_t root() const;
  xcb_atom_t atom(AtomId id) const;

 private:
  std::shared_ptr<const Connection> connection_;
};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Sends a property request; the value is at most `max_items` items long.
xcb_get_property_cookie_t request_property(Session& x, xcb_window_t window, xcb_atom_t property,
                                           std::uint32_t max_items = 1024);
// The reply of a property request; none on an error or a missing property.
Reply<xcb_get_property_reply_t> take_property(Session& x, xcb_get_property_cookie_t cookie);

// The 32-bit items of a property of the given type.
std::optional<std::vector<std::uint32_t>> cardinals(const xcb_get_property_reply_t* reply, xcb_atom_t type);
std::optional<std::uint32_t> first_cardinal(const xcb_get_property_reply_t* reply, xcb_atom_t type);
// An 8-bit text property as UTF-8 (STRING is Latin-1); up to the first NUL.
std::optional<std::string> text(const xcb_get_property_reply_t* reply);

}  // namespace platform::x11

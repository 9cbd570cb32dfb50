/*
 * Keeps one process-wide XCB connection behind a mutex-guarded shared pointer, holding the default
 * screen's root window and every atom listed below, interned up front. Each Session copies that
 * pointer when built, and reconnects first if the pointer is missing or its connection has an
 * error; queries still running keep the old connection alive. Property reads are split into
 * request_property and take_property, so many requests can go out before any reply is awaited, and
 * the reply is then decoded as 32-bit items or as text.
 */
#include "platform/linux/x11_session.h"

#include <array>
#include <cstring>
#include <mutex>

namespace platform::x11 {

namespace {

// Indexed by AtomId, so this order must match that enum's; the size comes from AtomId::Count.
constexpr std::array<const char*, static_cast<std::size_t>(AtomId::Count)> kAtomNames = {
    "WM_STATE",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_DESKTOP",
    "_NET_CURRENT_DESKTOP",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_PID",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_CLIENT_LIST",
    "_NET_ACTIVE_WINDOW",
};

}  // namespace

// The raw connection is disconnected when the last shared pointer goes; atoms holds one atom per
// name, XCB_ATOM_NONE where interning failed.
struct Connection {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = XCB_NONE;
  std::array<xcb_atom_t, kAtomNames.size()> atoms{};

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (connection != nullptr) xcb_disconnect(connection);
  }
};

namespace {

std::mutex g_mutex;
std::shared_ptr<const Connection> g_connection;

std::shared_ptr<const Connection> connect() {
  int screen_number = 0;
  xcb_connection_t* raw = xcb_connect(nullptr, &screen_number);
  auto connection = std::make_shared<Connection>();
  // Stored before the error checks, so the early returns below still disconnect it through the
  // destructor.
  connection->connection = raw;
  if (xcb_connection_has_error(raw) != 0) return nullptr;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(raw));
  // Steps to the screen the display name chose; with fewer screens the iterator runs out and no
  // connection is returned.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return nullptr;
  connection->root = screens.data->root;

  // Every intern request is sent before any reply is read, so the whole table costs one round
  // trip.
  std::array<xcb_intern_atom_cookie_t, kAtomNames.size()> cookies{};
  for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
    cookies[i] = xcb_intern_atom(raw, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
  }
  for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(raw, cookies[i], nullptr));
    connection->atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  return connection;
}

}  // namespace

Session::Session() {
  std::shared_ptr<const Connection> current;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    current = g_connection;
  }
  if (current && xcb_connection_has_error(current->connection) == 0) {
    connection_ = std::move(current);
    return;
  }
  // Connect without the lock; whoever installs a working connection first wins.
  std::shared_ptr<const Connection> fresh = connect();
  std::lock_guard<std::mutex> lock(g_mutex);
  // Installs the new connection only if no other thread has replaced the one seen above; otherwise
  // fresh is dropped and the other thread's is used. When connect failed and nothing else was
  // installed, the global becomes null and this Session tests false.
  if (g_connection == current) g_connection = fresh;
  connection_ = g_connection;
}

Session::operator bool() const { return connection_ != nullptr; }
// These three dereference the connection, so call them only on a Session that tests true.
xcb_connection_t* Session::connection() const { return connection_->connection; }
xcb_window_t Session::root() const { return connection_->root; }
xcb_atom_t Session::atom(AtomId id) const { return connection_->atoms[static_cast<std::size_t>(id)]; }

xcb_get_property_cookie_t request_property(Session& x, xcb_window_t window, xcb_atom_t property,
                                           std::uint32_t max_items) {
  return xcb_get_property(x.connection(), 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, max_items);
}

Reply<xcb_get_property_reply_t> take_property(Session& x, xcb_get_property_cookie_t cookie) {
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(x.connection(), cookie, &error));
  // An error reply is allocated for the caller, so it is freed here; that request then gives no
  // reply.
  std::free(error);
  // A property the window lacks comes back with type None and is turned into no reply.
  if (reply && reply->type == XCB_ATOM_NONE) reply.reset();
  return reply;
}

std::optional<std::vector<std::uint32_t>> cardinals(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
  if (reply == nullptr || reply->type != type || reply->format != 32) return std::nullopt;
  const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
  // The length is in bytes: three 32-bit items are 12 bytes, a count of 3.
  const int count = xcb_get_property_value_length(reply) / 4;
  return std::vector<std::uint32_t>(items, items + count);
}

std::optional<std::uint32_t> first_cardinal(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
  const auto items = cardinals(reply, type);
  if (!items || items->empty()) return std::nullopt;
  return items->front();
}

std::optional<std::string> text(const xcb_get_property_reply_t* reply) {
  if (reply == nullptr || reply->format != 8) return std::nullopt;
  const auto* data = static_cast<const unsigned char*>(xcb_get_property_value(reply));
  std::size_t size = static_cast<std::size_t>(xcb_get_property_value_length(reply));
  const void* nul = std::memchr(data, 0, size);
  // Cuts at the first NUL, so "ab\0cd" gives "ab".
  if (nul != nullptr) size = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - data);
  std::string out;
  if (reply->type != XCB_ATOM_STRING) return std::string(reinterpret_cast<const char*>(data), size);
  out.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char c = data[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Latin-1 bytes from 0x80 up become two UTF-8 bytes: 0xE9 gives 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace platform::x11

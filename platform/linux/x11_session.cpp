#include "platform/linux/x11_session.h"


#include <map>

namespace platform::x11 {

namespace {

std::mutex g_mutex;
Display* g_display = nullptr;
std::map<std::string, Atom> g_atoms;
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  if (display == g_display) return 0;
  return g_previous_handler != nullptr ? g_previous_handler(display, event) : 0;
}

std::string latin1_to_utf8(const unsigned char* data, std::size_t size) {
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char c = data[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

Session::Session() : lock_(g_mutex) {
  if (g_display == nullptr) {
    g_display = XOpenDisplay(nullptr);
    if (g_display != nullptr) {
      XErrorHandler previous = XSetErrorHandler(on_x_error);
      if (previous != on_x_error) g_previous_handler = previous;
    }
  }
  display_ = g_display;
}

Window Session::root() const { return DefaultRootWindow(display_); }

Atom Session::atom(const char* name) {
  const auto found = g_atoms.find(name);
  if (found != g_atoms.end()) return found->second;
  const Atom value = XInternAtom(display_, name, False);
  g_atoms.emplace(name, value);
  return value;
}

std::optional<std::vector<unsigned long>> Session::longs(Window window, const char* property, Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display_, window, atom(property), 0, 1 << 20, False, type, &actual_type,
                                        &actual_format, &count, &remaining, &data);
  std::optional<std::vector<unsigned long>> values;
  if (status == Success && actual_type == type && actual_format == 32 && data != nullptr) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    values.emplace(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

std::optional<unsigned long> Session::first_long(Window window, const char* property, Atom type) {
  const auto values = longs(window, property, type);
  if (!values || values->empty()) return std::nullopt;
  return values->front();
}

std::optional<std::string> Session::text(Window window, Atom property) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display_, window, property, 0, 1 << 16, False, AnyPropertyType,
                                        &actual_type, &actual_format, &count, &remaining, &data);
  std::optional<std::string> value;
  if (status == Success && actual_format == 8 && data != nullptr) {
    if (actual_type == XA_STRING) {
      value = latin1_to_utf8(data, count);
    } else {
      value = std::string(reinterpret_cast<const char*>(data), count);
    }
  }
  if (data != nullptr) XFree(data);
  return value;
}

}  // namespace platform::x11

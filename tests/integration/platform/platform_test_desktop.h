// Real windows and monitors on the private test desktop, made with plain Xlib
// on a connection of the test's own, so the platform layer sees them exactly
// as it would see a game's.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#undef Status

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform_test {

// The test desktop is recognised only by whether RAVLO_TEST_ENV is set; an empty value still
// counts.
inline bool in_test_desktop() { return std::getenv("RAVLO_TEST_ENV") != nullptr; }

// Polls until `done` holds or ten seconds pass: the window manager answers
// our requests in its own time.
inline bool eventually(const std::function<bool()>& done) {
  // A steady clock, so a change of the wall clock neither cuts the wait short nor stretches it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // `done` is checked before each sleep, so a condition that already holds returns true at once,
  // and false comes only after the deadline, after roughly a thousand checks 10 ms apart.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// One window for TestDesktop::create; the defaults give a mapped, titled 640×480 window at (100,
// 100) with only size hints, class and pid set.
struct WindowSpec {
  std::optional<std::string> title = "test window";  // none: no name at all
  bool legacy_name = false;                          // WM_NAME instead of _NET_WM_NAME
  int x = 100, y = 100;
  unsigned width = 640, height = 480;
  Window transient_for = None;
  const char* type = nullptr;  // e.g. "_NET_WM_WINDOW_TYPE_UTILITY"
  bool skip_taskbar = false;
  // When set, written as _NET_WM_DESKTOP; create treats 0 and 0xFFFFFFFF (all desktops in EWMH) as
  // shown and any other value as staying unmapped.
  std::optional<unsigned long> desktop;
  bool map = true;
  // First string of WM_CLASS, the instance name.
  const char* instance = "ravlo-test";
};

// Owns one Xlib connection and every window made through it. windows_ lists those still alive so
// the destructor can remove them, and copying is deleted because two copies would close the same
// display.
class TestDesktop {
 public:
  TestDesktop() : display_(XOpenDisplay(nullptr)) {}
  ~TestDesktop() {
    if (display_ == nullptr) return;
    // Destroys whatever the test did not destroy itself, then syncs so the server has handled it
    // before the connection closes.
    for (const Window w : windows_) XDestroyWindow(display_, w);
    XSync(display_, False);
    XCloseDisplay(display_);
  }
  TestDesktop(const TestDesktop&) = delete;
  TestDesktop& operator=(const TestDesktop&) = delete;

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  Window create(const WindowSpec& spec) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
    // A plain input-output child of the root with a black background, recorded at once so the
    // destructor removes it even if a later step fails.
    const Window w = XCreateWindow(display_, root(), spec.x, spec.y, spec.width, spec.height, 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWBackPixel, &attributes);
    windows_.push_back(w);

    // Keep the window where and how big we asked.
    XSizeHints hints{};
    // The US flags mark position and size as chosen by the user, which a window manager honours,
    // and a 1×1 minimum lets a 1×1 window keep its size.
    hints.flags = USPosition | USSize | PMinSize;
    hints.x = spec.x, hints.y = spec.y, hints.width = static_cast<int>(spec.width);
    hints.height = static_cast<int>(spec.height), hints.min_width = 1, hints.min_height = 1;
    XSetWMNormalHints(display_, w, &hints);

    // ICCCM WM_CLASS is two NUL-terminated strings, instance then class, so both terminators are
    // part of the bytes written.
    std::string class_hint = std::string(spec.instance) + '\0' + "RavloTest" + '\0';
    set_bytes(w, XA_WM_CLASS, XA_STRING, class_hint);
    if (spec.title) {
      if (spec.legacy_name) {
        set_bytes(w, XA_WM_NAME, XA_STRING, *spec.title);
      } else {
        // The title goes in as raw bytes typed UTF8_STRING, so a title that is not valid UTF-8
        // reaches the reader unchanged.
        set_bytes(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), *spec.title);
      }
    }
    // The test's own pid, which the window list reports back as the owner.
    set_cardinal(w, "_NET_WM_PID", static_cast<unsigned long>(::getpid()));
    if (spec.transient_for != None) XSetTransientForHint(display_, w, spec.transient_for);
    if (spec.type != nullptr) set_atoms(w, "_NET_WM_WINDOW_TYPE", {atom(spec.type)});
    if (spec.skip_taskbar) set_atoms(w, "_NET_WM_STATE", {atom("_NET_WM_STATE_SKIP_TASKBAR")});
    if (spec.desktop) set_cardinal(w, "_NET_WM_DESKTOP", *spec.desktop);
    if (spec.map) {
      XMapWindow(display_, w);
      XSync(display_, False);
      // A window on another desktop stays unmapped.
      const bool shown = !spec.desktop || *spec.desktop == 0xFFFFFFFFUL || *spec.desktop == 0;
      // Waits until the window manager lists the window and, when it should show, maps it; for
      // other windows being listed is enough.
      eventually([&] { return is_managed(w) && (!shown || is_viewable(w)); });
    }
    XSync(display_, False);
    return w;
  }

  void destroy(Window w) {
    XDestroyWindow(display_, w);
    XSync(display_, False);
    // Taken out of windows_ so the destructor does not destroy the same id again.
    windows_.erase(std::remove(windows_.begin(), windows_.end(), w), windows_.end());
  }

  // The window manager lists the window as one of its clients.
  bool is_managed(Window w) {
    // The root's _NET_CLIENT_LIST_STACKING lists the manager's clients; a window missing from it
    // is not managed yet.
    const auto clients = longs(root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    for (const unsigned long c : clients) {
      if (c == w) return true;
    }
    return false;
  }

  bool is_viewable(Window w) {
    XWindowAttributes attributes{};
    // False also when the window is gone, since the attribute query then fails.
    return XGetWindowAttributes(display_, w, &attributes) != 0 && attributes.map_state == IsViewable;
  }

  bool minimise(Window w) {
    // Asks for iconic state, then waits for the first item of the ICCCM WM_STATE property to read
    // IconicState.
    XIconifyWindow(display_, w, DefaultScreen(display_));
    XSync(display_, False);
    return eventually([&] {
      const auto state = longs(w, "WM_STATE", atom("WM_STATE"));
      return !state.empty() && state[0] == IconicState;
    });
  }

  // Asks the window manager to activate the window, as a pager would.
  bool activate(Window w) {
    // After the source indication come the timestamp and the requester's currently active window,
    // none here.
    send_to_root(w, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
    return eventually([&] {
      const auto active = longs(root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
      return !active.empty() && active[0] == w;
    });
  }

  // Reads a 32-bit property as a vector, empty when the property is missing, of another type or
  // format, or unreadable; at most 1024 items are read and any rest is ignored.
  std::vector<unsigned long> longs(Window w, const char* property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display_, w, atom(property), 0, 1024, False, type, &actual, &format, &count, &remaining,
                           &data) == Success &&
        data != nullptr && format == 32) {
      // Xlib returns format-32 data as an array of C long, one per item, so unsigned long is the
      // right stride on 64-bit hosts too.
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      values.assign(items, items + count);
    }
    if (data != nullptr) XFree(data);
    return values;
  }

 private:
  // Replaces the property with 8-bit items; the byte count is the string's size, embedded NULs
  // included.
  void set_bytes(Window w, Atom property, Atom type, const std::string& bytes) {
    XChangeProperty(display_, w, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  }
  // Xlib reads format-32 input from longs, so the address of an unsigned long holds the single
  // CARDINAL.
  void set_cardinal(Window w, const char* property, unsigned long value) {
    XChangeProperty(display_, w, atom(property), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
  }
  void set_atoms(Window w, const char* property, std::vector<Atom> atoms) {
    XChangeProperty(display_, w, atom(property), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
  }
  // Client messages meant for the window manager go to the root with the substructure masks and
  // name `w` as their window; synced so the request has left before the caller starts polling.
  void send_to_root(Window w, const char* message, std::vector<long> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = atom(message);
    event.xclient.format = 32;
    // A ClientMessage holds five longs: extra values are dropped and missing ones stay zero.
    for (std::size_t i = 0; i < data.size() && i < 5; ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(display_, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
  }

  Display* display_ = nullptr;
  std::vector<Window> windows_;
};

}  // namespace platform_test

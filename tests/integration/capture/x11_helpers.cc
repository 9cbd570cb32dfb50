/*
 * Puts full-screen test windows and RandR virtual monitors on the X display named by the
 * environment. PaintedScreen opens its own connection, maps a window the size of the default
 * screen and starts a thread that calls a caller-given paint function every interval, flushing
 * after each frame. Its destructor stops and joins that thread before the window and connection
 * go. MovingPattern and ColourHalves each hold one behind their Impl, differing only in title,
 * interval and paint function, and ok() reports whether the connection opened. The monitor
 * functions each open a short-lived connection, send one request on the default root window and
 * sync before closing.
 */
#include "x11_helpers.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace capture_test {

namespace {

// A window over the whole screen, repainted by `paint` on a thread of its own
// every `interval` until it goes (nothing else answers its exposures).
struct PaintedScreen {
  using Paint = std::function<void(Display*, Window, GC, int width, int height, int frame)>;

  PaintedScreen(const char* title, std::chrono::milliseconds interval, Paint paint) {
    display = XOpenDisplay(nullptr);
    // Without a display nothing else is made: no window and no thread, so ok() is false and the
    // destructor returns at once.
    if (display == nullptr) return;
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                 BlackPixel(display, screen), BlackPixel(display, screen));
    XStoreName(display, window, title);
    XMapRaised(display, window);
    // Waits until the server has handled the creation and the map, so the painter's first frame
    // draws into a mapped window.
    XSync(display, False);
    // The lambda captures this, so the object must stay in place for the thread's whole life, as
    // the unique_ptr in each wrapper keeps it; width and height are fixed at construction.
    painter = std::thread([this, width, height, interval, paint = std::move(paint)] {
      GC gc = XCreateGC(display, window, 0, nullptr);
      // running is read once per frame, so a stop takes effect after at most one paint plus one
      // interval.
      for (int frame = 0; running; ++frame) {
        paint(display, window, gc, width, height, frame);
        // Each frame is sent and handled by the server before the sleep, so drawing keeps pace
        // with the interval.
        XSync(display, False);
        std::this_thread::sleep_for(interval);
      }
      XFreeGC(display, gc);
    });
  }

  ~PaintedScreen() {
    if (display == nullptr) return;
    // The thread is stopped and joined before the window and connection it draws with are
    // destroyed.
    running = false;
    if (painter.joinable()) painter.join();
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }

  Display* display = nullptr;
  Window window = 0;
  std::atomic<bool> running{true};
  std::thread painter;
};

}  // namespace

struct MovingPattern::Impl : PaintedScreen {
  using PaintedScreen::PaintedScreen;
};

MovingPattern::MovingPattern()
    : impl_(std::make_unique<Impl>(
          "ravlo capture pattern", std::chrono::milliseconds(16),
          [](Display* dpy, Window window, GC gc, int width, int height, int frame) {
            const int screen = DefaultScreen(dpy);
            XSetForeground(dpy, gc, BlackPixel(dpy, screen));
            XFillRectangle(dpy, window, gc, 0, 0, width, height);
            XSetForeground(dpy, gc, 0x00ffcc00ul + static_cast<unsigned long>((frame * 7) % 255));
            const int bar = width / 8;
            // With width 1920 the bar is 240 wide and x = (frame * 16) % 1680, so it moves 16
            // pixels a frame and wraps to 0 at frame 105; the band below moves 9 pixels a frame
            // within height minus its 40.
            XFillRectangle(dpy, window, gc, (frame * 16) % (width - bar), 0, bar, height);
            XSetForeground(dpy, gc, WhitePixel(dpy, screen));
            XFillRectangle(dpy, window, gc, 0, (frame * 9) % (height - 40), width, 40);
          })) {}

MovingPattern::~MovingPattern() = default;

bool MovingPattern::ok() const { return impl_->display != nullptr; }

struct ColourHalves::Impl : PaintedScreen {
  using PaintedScreen::PaintedScreen;
};

ColourHalves::ColourHalves()
    : impl_(std::make_unique<Impl>("ravlo capture colours", std::chrono::milliseconds(100),
                                   [](Display* dpy, Window window, GC gc, int width, int height, int) {
                                     XSetForeground(dpy, gc, 0xff0000ul);
                                     XFillRectangle(dpy, window, gc, 0, 0, width / 2, height);
                                     XSetForeground(dpy, gc, 0x0000fful);
                                     // The right half starts at width / 2 and takes the rest, so
                                     // an odd width such as 1921 splits 960 and 961 with no gap.
                                     XFillRectangle(dpy, window, gc, width / 2, 0, width - width / 2, height);
                                   })) {}

ColourHalves::~ColourHalves() = default;

bool ColourHalves::ok() const { return impl_->display != nullptr; }

bool add_virtual_monitor(const std::string& name, int x, int y, int width, int height) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  XRRMonitorInfo* info = XRRAllocateMonitor(d, 0);
  info->name = XInternAtom(d, name.c_str(), False);
  info->x = x;
  info->y = y;
  info->width = width;
  info->height = height;
  // mwidth and mheight are the physical size in millimetres, here a quarter of the pixel size:
  // 1920 by 1080 gives 480 by 270.
  info->mwidth = width / 4;
  info->mheight = height / 4;
  info->automatic = True;
  XRRSetMonitor(d, DefaultRootWindow(d), info);
  XRRFreeMonitors(info);
  // Sync so the server has applied the monitor before the connection closes and true is returned.
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

bool delete_virtual_monitor(const std::string& name) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  // The monitor is found by its name atom, so the same name given to add_virtual_monitor must be
  // passed.
  XRRDeleteMonitor(d, DefaultRootWindow(d), XInternAtom(d, name.c_str(), False));
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

}  // namespace capture_test

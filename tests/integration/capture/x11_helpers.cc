#include "x11_helpers.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace capture_test {

struct MovingPattern::Impl {
  Display* display = nullptr;
  Window window = 0;
  std::atomic<bool> running{true};
  std::thread painter;
};

MovingPattern::MovingPattern() : impl_(std::make_unique<Impl>()) {
  impl_->display = XOpenDisplay(nullptr);
  if (impl_->display == nullptr) return;
  Display* d = impl_->display;
  const int screen = DefaultScreen(d);
  const int width = DisplayWidth(d, screen);
  const int height = DisplayHeight(d, screen);
  impl_->window = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, width, height, 0, BlackPixel(d, screen),
                                      BlackPixel(d, screen));
  XStoreName(d, impl_->window, "ravlo capture pattern");
  XMapRaised(d, impl_->window);
  XSync(d, False);
  impl_->painter = std::thread([impl = impl_.get(), width, height, screen] {
    Display* dpy = impl->display;
    GC gc = XCreateGC(dpy, impl->window, 0, nullptr);
    int frame = 0;
    while (impl->running) {
      XSetForeground(dpy, gc, BlackPixel(dpy, screen));
      XFillRectangle(dpy, impl->window, gc, 0, 0, width, height);
      XSetForeground(dpy, gc, 0x00ffcc00ul + static_cast<unsigned long>((frame * 7) % 255));
      const int bar = width / 8;
      XFillRectangle(dpy, impl->window, gc, (frame * 16) % (width - bar), 0, bar, height);
      XSetForeground(dpy, gc, WhitePixel(dpy, screen));
      XFillRectangle(dpy, impl->window, gc, 0, (frame * 9) % (height - 40), width, 40);
      XSync(dpy, False);
      ++frame;
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    XFreeGC(dpy, gc);
  });
}

MovingPattern::~MovingPattern() {
  if (impl_->display == nullptr) return;
  impl_->running = false;
  if (impl_->painter.joinable()) impl_->painter.join();
  XDestroyWindow(impl_->display, impl_->window);
  XCloseDisplay(impl_->display);
}

bool MovingPattern::ok() const { return impl_->display != nullptr; }

struct ColourHalves::Impl {
  Display* display = nullptr;
  Window window = 0;
  std::atomic<bool> running{true};
  std::thread painter;
};

ColourHalves::ColourHalves() : impl_(std::make_unique<Impl>()) {
  impl_->display = XOpenDisplay(nullptr);
  if (impl_->display == nullptr) return;
  Display* d = impl_->display;
  const int screen = DefaultScreen(d);
  const int width = DisplayWidth(d, screen);
  const int height = DisplayHeight(d, screen);
  impl_->window = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, width, height, 0, BlackPixel(d, screen),
                                      BlackPixel(d, screen));
  XStoreName(d, impl_->window, "ravlo capture colours");
  XMapRaised(d, impl_->window);
  XSync(d, False);
  // Repainted now and then: nothing else answers the window's exposures.
  impl_->painter = std::thread([impl = impl_.get(), width, height] {
    Display* dpy = impl->display;
    GC gc = XCreateGC(dpy, impl->window, 0, nullptr);
    while (impl->running) {
      XSetForeground(dpy, gc, 0xff0000ul);
      XFillRectangle(dpy, impl->window, gc, 0, 0, width / 2, height);
      XSetForeground(dpy, gc, 0x0000fful);
      XFillRectangle(dpy, impl->window, gc, width / 2, 0, width - width / 2, height);
      XSync(dpy, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    XFreeGC(dpy, gc);
  });
}

ColourHalves::~ColourHalves() {
  if (impl_->display == nullptr) return;
  impl_->running = false;
  if (impl_->painter.joinable()) impl_->painter.join();
  XDestroyWindow(impl_->display, impl_->window);
  XCloseDisplay(impl_->display);
}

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
  info->mwidth = width / 4;
  info->mheight = height / 4;
  info->automatic = True;
  XRRSetMonitor(d, DefaultRootWindow(d), info);
  XRRFreeMonitors(info);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

bool delete_virtual_monitor(const std::string& name) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  XRRDeleteMonitor(d, DefaultRootWindow(d), XInternAtom(d, name.c_str(), False));
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

}  // namespace capture_test

// A minimal XEmbed system-tray manager for tests: owns the tray selection of
// the default screen, docks the icons that ask, reads what they show and
// clicks them with XTest.
// Header-only; tests link x11 and xtst.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A window's _NET_WM_NAME.
inline std::string window_title(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), items);
    XFree(data);
  }
  return title;
}

class XEmbedTray {
 public:
  static constexpr int kIconSize = 32;

  XEmbedTray() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    const int screen = DefaultScreen(display_);
    root_ = RootWindow(display_, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;  // a panel: no frame, no window-manager placement
    attributes.background_pixel = 0x303030;
    window_ = XCreateWindow(display_, root_, 1920 - 4 * kIconSize, 0, 4 * kIconSize, kIconSize, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XSelectInput(display_, window_, SubstructureNotifyMask | StructureNotifyMask);
    XMapRaised(display_, window_);
    selection_ = XInternAtom(display_, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
    opcode_ = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
    xembed_ = XInternAtom(display_, "_XEMBED", False);
    long orientation = 0;  // horizontal
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_SYSTEM_TRAY_ORIENTATION", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&orientation), 1);
    XSetSelectionOwner(display_, selection_, window_, CurrentTime);
    owned_ = XGetSelectionOwner(display_, selection_) == window_;
    // Tell waiting icons that a manager is here.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = root_;
    event.xclient.message_type = XInternAtom(display_, "MANAGER", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = static_cast<long>(selection_);
    event.xclient.data.l[2] = static_cast<long>(window_);
    XSendEvent(display_, root_, False, StructureNotifyMask, &event);
    XFlush(display_);
  }
  ~XEmbedTray() {
    if (display_ == nullptr) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  // Goes away as a crashed tray does: the connection closes with the icons
  // still inside, so the server destroys their windows with the tray's.
  void crash() {
    if (display_ == nullptr) return;
    XCloseDisplay(display_);
    display_ = nullptr;
  }

  // Goes away as a tray that quits cleanly: the icons go back to the root.
  void quit() {
    if (display_ == nullptr) return;
    for (const Window icon : icons_) {
      XUnmapWindow(display_, icon);
      XReparentWindow(display_, icon, root_, 0, 0);
    }
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
    display_ = nullptr;
  }
  bool owned() const { return owned_; }

  // Handles what the icons sent; call it while waiting.
  void process() {
    while (display_ != nullptr && XPending(display_) > 0) {
      XEvent event{};
      XNextEvent(display_, &event);
      if (event.type == ClientMessage && event.xclient.message_type == opcode_ && event.xclient.data.l[1] == 0) {
        dock(static_cast<Window>(event.xclient.data.l[2]));
      } else if (event.type == DestroyNotify || (event.type == ReparentNotify && event.xreparent.parent != window_)) {
        const Window gone = event.type == DestroyNotify ? event.xdestroywindow.window : event.xreparent.window;
        std::erase(icons_, gone);
      }
    }
  }

  // The docked icon windows, oldest first.
  const std::vector<Window>& icons() const { return icons_; }

  std::string icon_title(Window icon) { return window_title(display_, icon); }

  // Where the icon is and whether it shows, for failure messages.
  std::string describe(Window icon) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, icon, &attributes)) return "gone";
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(display_, icon, &root_return, &parent, &children, &count);
    if (children != nullptr) XFree(children);
    return std::to_string(attributes.width) + "x" + std::to_string(attributes.height) + "+" +
           std::to_string(attributes.x) + "+" + std::to_string(attributes.y) +
           (attributes.map_state == IsViewable ? " viewable" : " not viewable") +
           (parent == window_ ? " in the tray" : " elsewhere");
  }

  // The RGB of the pixel in the centre of the icon as it is drawn (icons may
  // size themselves below their slot).
  std::optional<unsigned long> icon_pixel(Window icon) {
    XSync(display_, False);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, icon, &attributes)) return std::nullopt;
    XImage* image = XGetImage(display_, icon, attributes.width / 2, attributes.height / 2, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
  }

  int icon_width(Window icon) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, icon, &attributes)) return 0;
    return attributes.width;
  }

  void move_pointer_to(Window icon) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, icon, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, icon, root_, attributes.width / 2, attributes.height / 2, &x, &y, &child);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XFlush(display_);
  }
  void click(Window icon, unsigned button) {
    move_pointer_to(icon);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XFlush(display_);
  }
 private:
  void dock(Window icon) {
    XSelectInput(display_, icon, StructureNotifyMask);
    XReparentWindow(display_, icon, window_, static_cast<int>(icons_.size()) * kIconSize, 0);
    XResizeWindow(display_, icon, kIconSize, kIconSize);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = icon;
    event.xclient.message_type = xembed_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
    event.xclient.data.l[3] = static_cast<long>(window_);
    event.xclient.data.l[4] = 0;  // protocol version
    XSendEvent(display_, icon, False, NoEventMask, &event);
    XMapRaised(display_, icon);
    XFlush(display_);
    icons_.push_back(icon);
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  Window window_ = 0;
  Atom selection_ = 0;
  Atom opcode_ = 0;
  Atom xembed_ = 0;
  bool owned_ = false;
  std::vector<Window> icons_;
};

}  // namespace testing_support

// The program's windows as the X server sees them.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/xembed_tray.h"

namespace shell_program {

// Filled in by describe; the min and max sizes stay 0 when the window sets no such size hints.
struct XWindowInfo {
  Window id = 0;
  bool viewable = false;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  int max_width = 0;
  int max_height = 0;
  bool above = false;
  bool undecorated = false;
};

// Keeps its own connection to the X server, so what it reads is the server's state, not the
// program's view of it.
class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {
    // Windows come and go while we look at them.
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  }
  ~Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  // Whether the window, or the window manager's frame around it, can be seen.
  bool shows(Window window) {
    Window top = window;
    // Climbs to the ancestor just below the root, which is the frame for a reparented client:
    // client C in frame F under root R gives top = F after one step. It stops after 16 steps or
    // when a window is gone.
    for (int depth = 0; depth < 16; ++depth) {
      const auto tree = tree_of(top);
      if (!tree || tree->parent == 0 || tree->parent == tree->root) break;
      top = tree->parent;
    }
    // A client that is unmapped while its frame is still mapped still counts as shown.
    return describe(window).viewable || describe(top).viewable;
  }

  // The client window titled `title`, searched two levels below the root
  // (the window manager reparents clients into frames).
  std::optional<XWindowInfo> find(const std::string& title) {
    // Round-trips first, so the tree read next reflects every request made before this call.
    XSync(display_, False);
    // Children are compared at search depths 0, 1 and 2, so titles are matched on windows up to
    // three generations below the root.
    return search(DefaultRootWindow(display_), title, 0);
  }

  // A mapped top-level window of this type ("POPUP_MENU", "TOOLTIP"):
  // menus and tooltips are override-redirect windows right below the root.
  bool shows_window_of_type(const std::string& type_name) {
    // With False the atom is created if needed, so a type no window uses simply never matches.
    const Atom wanted = XInternAtom(display_, ("_NET_WM_WINDOW_TYPE_" + type_name).c_str(), False);
    XSync(display_, False);
    const auto tree = tree_of(DefaultRootWindow(display_));
    if (!tree) return false;
    for (Window child : tree->children) {
      XWindowAttributes attributes{};
      // Unmapped windows and windows that vanished since the tree was read are skipped.
      if (!XGetWindowAttributes(display_, child, &attributes) || attributes.map_state != IsViewable) continue;
      if (std::ranges::count(atoms_of(child, "_NET_WM_WINDOW_TYPE"), wanted) > 0) return true;
    }
    return false;
  }

  void press_key(const char* keysym_name) {
    // Maps the keysym name through the current keyboard map, then sends press and release, flushed
    // so they leave at once.
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym_name));
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
  }

 private:
  struct Tree {
    Window root = 0;
    Window parent = 0;
    std::vector<Window> children;
  };
  // None when the window is gone.
  std::optional<Tree> tree_of(Window window) {
    Tree tree;
    Window* children = nullptr;
    unsigned count = 0;
    // Fails when the window no longer exists; the silent error handler turns that into a null
    // result here.
    if (!XQueryTree(display_, window, &tree.root, &tree.parent, &children, &count)) return std::nullopt;
    tree.children.assign(children, children + count);
    if (children != nullptr) XFree(children);
    return tree;
  }

  // The atoms of an ATOM[] property; empty when it is not set.
  std::vector<Atom> atoms_of(Window window, const char* property) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    // Reads at most 64 atoms of the property.
    if (XGetWindowProperty(display_, window, XInternAtom(display_, property, False), 0, 64, False, XA_ATOM, &type,
                           &format, &items, &after, &data) == Success &&
        data != nullptr) {
      const auto* values = reinterpret_cast<const Atom*>(data);
      atoms.assign(values, values + items);
      XFree(data);
    }
    return atoms;
  }

  std::optional<XWindowInfo> search(Window parent, const std::string& title, int depth) {
    const auto tree = tree_of(parent);
    if (!tree) return std::nullopt;
    for (Window child : tree->children) {
      // Depth-first: the first match in stacking order wins, before any deeper window is looked
      // at.
      if (name_of(child) == title) return describe(child);
      if (depth < 2) {
        if (auto found = search(child, title, depth + 1)) return found;
      }
    }
    return std::nullopt;
  }

  std::string name_of(Window window) { return testing_support::window_title(display_, window); }

  XWindowInfo describe(Window window) {
    XWindowInfo info;
    info.id = window;
    XWindowAttributes attributes{};
    // The result is ignored: the attributes start zeroed, so a vanished window reads as unmapped
    // with size 0.
    XGetWindowAttributes(display_, window, &attributes);
    info.viewable = attributes.map_state == IsViewable;
    info.width = attributes.width;
    info.height = attributes.height;
    XSizeHints hints{};
    long supplied = 0;
    // Sizes are copied only when the window marked them as supplied.
    if (XGetWMNormalHints(display_, window, &hints, &supplied)) {
      if (hints.flags & PMinSize) info.min_width = hints.min_width, info.min_height = hints.min_height;
      if (hints.flags & PMaxSize) info.max_width = hints.max_width, info.max_height = hints.max_height;
    }
    const Atom above = XInternAtom(display_, "_NET_WM_STATE_ABOVE", False);
    info.above = std::ranges::count(atoms_of(window, "_NET_WM_STATE"), above) > 0;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Atom motif = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
    if (XGetWindowProperty(display_, window, motif, 0, 5, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr) {
      auto* values = reinterpret_cast<long*>(data);
      // In the Motif hints, element 0 holds flags, bit 2 says the decorations field is set, and
      // element 2 is that field; 0 there means no decorations.
      info.undecorated = items >= 3 && (values[0] & 2) != 0 && values[2] == 0;
      XFree(data);
    }
    return info;
  }

  Display* display_;
};

}  // namespace shell_program

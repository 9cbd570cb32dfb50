#include "framework/gtk/x11_presence.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace framework::gtk {

namespace {

bool viewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;  // gone
  return attributes.map_state == IsViewable;
}

// The ancestor just below the root: the window manager's frame, or the
// window itself when it is not reparented.
Window top_level_of(Display* display, Window window) {
  for (int depth = 0; depth < 16; ++depth) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return window;
    if (children != nullptr) XFree(children);
    if (parent == 0 || parent == root) return window;
    window = parent;
  }
  return window;
}

}  // namespace

bool x11_window_shows(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return gtk_widget_get_visible(window);
  GdkDisplay* gdk_display = gdk_window_get_display(gdk_window);
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  const Window xid = GDK_WINDOW_XID(gdk_window);
  // The frame may vanish between the two questions: its errors are expected.
  gdk_x11_display_error_trap_push(gdk_display);
  const bool shows = viewable(display, xid) || viewable(display, top_level_of(display, xid));
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  return shows;
}

}  // namespace framework::gtk

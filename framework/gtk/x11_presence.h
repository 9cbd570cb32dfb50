// Whether a GTK window is still on the X screen, asked of the X server
// itself rather than of GTK, which only knows what it asked for.
#pragma once

#include <gtk/gtk.h>

namespace framework::gtk {

// After a gdk_display_sync: true while the window or the window manager's
// frame around it is viewable. A window that was never realised, or that is
// not on X11, is judged by GTK's own visibility.
bool x11_window_shows(GtkWidget* window);

}  // namespace framework::gtk

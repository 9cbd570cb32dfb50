// The program's icon on every window: GTK's default icon list.
#pragma once

#include "framework/context.h"

namespace framework::gtk {

// Hands GTK the program's icon in all its sizes (the context's window icons,
// else its default icon) as the default for every window built afterwards.
// Without any icon GTK keeps its own default. UI thread, before the first window.
void set_default_window_icons(const AppContext& context);

}  // namespace framework::gtk

// libobs renders through EGL on the X display it is given. The display stays
// open for the life of the process, as libobs does.
#include <X11/Xlib.h>

#include <mutex>

namespace recorder::obs {

void* open_default_x_display() {
  static std::once_flag threads_once;
  std::call_once(threads_once, [] { XInitThreads(); });
  return XOpenDisplay(nullptr);
}

}  // namespace recorder::obs

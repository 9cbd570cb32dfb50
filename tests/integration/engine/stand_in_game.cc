// The stand-in game: a program that opens and paints its own window until it
// is killed, so the X server knows it as the window's owner. Copied under a
// game's executable name by the tests.
//   stand_in_game TITLE [--no-net-wm-pid]
// Writes "ready" on stdout once the window is mapped. With --no-net-wm-pid
// the window carries no _NET_WM_PID, like a bare Xlib program.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
  const char* title = argc > 1 ? argv[1] : "Ravlo fake game";
  const bool net_wm_pid = !(argc > 2 && std::strcmp(argv[2], "--no-net-wm-pid") == 0);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  const int screen = DefaultScreen(display);
  const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 800, 600, 0,
                                            BlackPixel(display, screen), WhitePixel(display, screen));
  XStoreName(display, window, title);
  if (net_wm_pid) {
    const long pid = ::getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
  }
  XMapRaised(display, window);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);

  GC gc = XCreateGC(display, window, 0, nullptr);
  for (int x = 0;; x = (x + 8) % 720) {
    XSetForeground(display, gc, 0x202020);
    XFillRectangle(display, window, gc, 0, 0, 800, 600);
    XSetForeground(display, gc, 0x40c040);
    XFillRectangle(display, window, gc, x, 0, 80, 600);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
}

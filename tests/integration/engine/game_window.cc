#include "game_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace engine_test {

struct FakeGame::Impl {
  pid_t pid = -1;
  Display* display = nullptr;
  Window window = 0;
  std::atomic<bool> running{true};
  std::thread painter;

  void close_window() {
    running = false;
    if (painter.joinable()) painter.join();
    if (display != nullptr) {
      if (window != 0) XDestroyWindow(display, window);
      XCloseDisplay(display);
      display = nullptr;
      window = 0;
    }
  }
};

FakeGame::FakeGame(const std::filesystem::path& folder, const std::string& exe) : impl_(std::make_unique<Impl>()) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const auto program = folder / exe;
  std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing, ignored);
  impl_->pid = fork();
  if (impl_->pid == 0) {
    // A game is no child of ours: it must not hold libobs's pipes (the
    // muxer finishes a file only once its pipe closes).
    close_range(3, ~0U, 0);
    execl(program.c_str(), exe.c_str(), "600", static_cast<char*>(nullptr));
    _exit(127);
  }

  XInitThreads();
  impl_->display = XOpenDisplay(nullptr);
  if (impl_->display == nullptr) return;
  Display* display = impl_->display;
  const int screen = DefaultScreen(display);
  impl_->window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 800, 600, 0,
                                      BlackPixel(display, screen), WhitePixel(display, screen));
  XStoreName(display, impl_->window, "Ravlo fake game");
  const long pid = impl_->pid;
  XChangeProperty(display, impl_->window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapRaised(display, impl_->window);
  XSync(display, False);
  impl_->painter = std::thread([impl = impl_.get()] {
    int x = 0;
    GC gc = XCreateGC(impl->display, impl->window, 0, nullptr);
    while (impl->running) {
      XSetForeground(impl->display, gc, 0x202020);
      XFillRectangle(impl->display, impl->window, gc, 0, 0, 800, 600);
      XSetForeground(impl->display, gc, 0x40c040);
      XFillRectangle(impl->display, impl->window, gc, x, 0, 80, 600);
      XFlush(impl->display);
      x = (x + 8) % 720;
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    XFreeGC(impl->display, gc);
  });
}

FakeGame::~FakeGame() { quit(); }

bool FakeGame::ok() const { return impl_->pid > 0 && impl_->display != nullptr; }

void FakeGame::quit() {
  impl_->close_window();
  if (impl_->pid > 0) {
    kill(impl_->pid, SIGKILL);
    waitpid(impl_->pid, nullptr, 0);
    impl_->pid = -1;
  }
}

}  // namespace engine_test

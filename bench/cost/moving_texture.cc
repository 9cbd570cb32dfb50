#include "moving_texture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "faults.h"
#include "support/process_end.h"
#include "support/tool_run.h"

namespace cost_bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The painter's window shows within a second or two; far beyond that.
constexpr auto kShowLimit = 30s;
// The painter ends within a frame of SIGTERM, once its window is up.
constexpr auto kQuitLimit = 5s;

volatile sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }

constexpr int kTilePeriod = 512;  // the texture repeats every 512 pixels across
constexpr int kStepPixels = 6;    // scroll per frame

std::uint32_t hash(std::uint32_t x, std::uint32_t y) {
  std::uint32_t h = x * 374761393u + y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Coloured 8×8 blocks over a diagonal gradient, with per-pixel grain: detail
// an encoder has to work for, unlike a flat fill.
std::uint32_t texel(int x, int y) {
  const int tx = x % kTilePeriod;
  const std::uint32_t block = hash(static_cast<std::uint32_t>(tx / 8), static_cast<std::uint32_t>(y / 8));
  const std::uint32_t grain = hash(static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(y)) & 0x1f;
  const int gradient = (tx + y) / 8 % 128;
  auto channel = [&](int shift) {
    const int value = static_cast<int>((block >> shift) & 0x7f) + gradient + static_cast<int>(grain) - 16;
    return static_cast<std::uint32_t>(std::clamp(value, 0, 255));
  };
  return channel(0) << 16 | channel(8) << 8 | channel(16);
}

// Writes the count as one line, whole: a reader sees this count or the one
// before, never a file between its truncation and its write.
bool write_frames(const std::string& frames_file, long frames) {
  const std::string part = frames_file + ".part";
  std::ofstream out(part, std::ios::trunc);
  out << frames << '\n';
  out.close();
  return !out.fail() && std::rename(part.c_str(), frames_file.c_str()) == 0;
}

}  // namespace

int paint_moving_texture(const std::string& frames_file) {
  signal(SIGTERM, on_term);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "painter: cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  const Window root = RootWindow(display, screen);
  const Window window = XCreateSimpleWindow(display, root, 0, 0, static_cast<unsigned>(width),
                                            static_cast<unsigned>(height), 0, 0, 0);
  XStoreName(display, window, "Ravlo cost bench game");
  const long pid = getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XSelectInput(display, window, StructureNotifyMask);

  // The texture lives in the X server: each frame is one server-side copy.
  const int texture_width = width + kTilePeriod;
  const int depth = DefaultDepth(display, screen);
  const Pixmap texture = XCreatePixmap(display, root, static_cast<unsigned>(texture_width),
                                       static_cast<unsigned>(height), static_cast<unsigned>(depth));
  GC gc = XCreateGC(display, window, 0, nullptr);
  std::vector<std::uint32_t> rows(static_cast<std::size_t>(texture_width) * 64);
  for (int top = 0; top < height; top += 64) {
    const int count = std::min(64, height - top);
    for (int y = 0; y < count; ++y) {
      for (int x = 0; x < texture_width; ++x) rows[static_cast<std::size_t>(y) * texture_width + x] = texel(x, top + y);
    }
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(depth), ZPixmap, 0,
                                 reinterpret_cast<char*>(rows.data()), static_cast<unsigned>(texture_width),
                                 static_cast<unsigned>(count), 32, 0);
    XPutImage(display, texture, gc, image, 0, 0, 0, top, static_cast<unsigned>(texture_width),
              static_cast<unsigned>(count));
    image->data = nullptr;  // the rows are ours
    XDestroyImage(image);
  }

  XMapRaised(display, window);
  for (XEvent event; !g_stop;) {
    XNextEvent(display, &event);
    if (event.type == MapNotify) break;
  }

  long frames = 0;
  auto next_frame = Clock::now();
  auto next_report = Clock::now();
  const int half = height / 2;
  while (!g_stop) {
    const int offset = static_cast<int>(frames * kStepPixels % kTilePeriod);
    // The upper half scrolls left, the lower half right.
    XCopyArea(display, texture, window, gc, offset, 0, static_cast<unsigned>(width), static_cast<unsigned>(half), 0,
              0);
    XCopyArea(display, texture, window, gc, kTilePeriod - offset, half, static_cast<unsigned>(width),
              static_cast<unsigned>(height - half), 0, half);
    XSync(display, False);
    ++frames;
    if (Clock::now() >= next_report) {
      if (!write_frames(frames_file, frames)) {
        std::fprintf(stderr, "painter: cannot write %s: %s\n", frames_file.c_str(), std::strerror(errno));
        return 1;
      }
      next_report += std::chrono::seconds(1);
    }
    next_frame += std::chrono::microseconds(16667);
    if (next_frame < Clock::now()) next_frame = Clock::now();  // late: don't burst
    std::this_thread::sleep_until(next_frame);
  }
  XFreeGC(display, gc);
  XFreePixmap(display, texture);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}

MovingTextureGame::MovingTextureGame(const fs::path& folder, const std::string& exe) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  const fs::path program = folder / exe;
  fs::remove(program, ignored);
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), program, ignored);
  frames_file_ = folder / (exe + ".frames");
  fs::remove(frames_file_, ignored);
  pid_ = fork();
  if (pid_ == 0) {
    // A game is no child of ours: it must not hold the recorder's pipes.
    setpgid(0, 0);
    close_range(3, ~0U, 0);
    execl(program.c_str(), program.c_str(), "--paint", frames_file_.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid_ < 0) {
    start_failure_ = fmt::format("the painter could not be started: {}", std::strerror(errno));
    return;
  }
  setpgid(pid_, pid_);  // before any kill, whichever of the two runs first
  // The painter writes its first count once its window is mapped.
  const auto deadline = Clock::now() + kShowLimit;
  for (;;) {
    if (fs::exists(frames_file_)) {
      shown_ = true;
      return;
    }
    if (const auto end = test_support::wait_child(pid_, 0ms)) {
      start_failure_ = fmt::format("the painter {} before its window showed", test_support::describe(*end));
      pid_ = -1;
      return;
    }
    if (Clock::now() >= deadline) {
      start_failure_ = fmt::format("the painter's window did not show within {} s", kShowLimit.count());
      return;
    }
    std::this_thread::sleep_for(5ms);
  }
}

MovingTextureGame::~MovingTextureGame() {
  const std::string end = quit();
  if (!end.empty()) bench::fault("the game: " + end);
}

std::optional<long> MovingTextureGame::frames_painted() const {
  std::ifstream in(frames_file_);
  std::string line;
  // Only a line ended by its newline is a whole count.
  if (!std::getline(in, line) || in.eof()) return std::nullopt;
  long frames = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), frames);
  if (error != std::errc() || end != line.data() + line.size()) return std::nullopt;
  return frames;
}

std::string MovingTextureGame::quit() {
  if (pid_ <= 0) return "";
  const pid_t pid = std::exchange(pid_, -1);
  // A painter still waiting for its window to map never sees its flag: the
  // bound ends it.
  const auto stop = test_support::stop_child_group(pid, kQuitLimit);
  switch (stop.kind) {
    case test_support::ChildStop::Kind::EndedBefore:
      return fmt::format("the painter {} before its quit", test_support::describe(stop.end));
    case test_support::ChildStop::Kind::Killed:
      return fmt::format("the painter did not end within {} s of SIGTERM; its process group was killed",
                         kQuitLimit.count());
    case test_support::ChildStop::Kind::NotReaped:
      return fmt::format("the painter did not end within {} s of SIGTERM; its process group was killed, and it was "
                         "not reaped within {} s",
                         kQuitLimit.count(), test_support::kReapLimit.count());
    case test_support::ChildStop::Kind::NotAChild:
      return fmt::format("the painter (pid {}) was no child of the bench left to stop; nothing was signalled", pid);
    case test_support::ChildStop::Kind::Ended:
      if (stop.end.signal != 0 || stop.end.exit_code != 0) {
        return fmt::format("the painter {} on its quit", test_support::describe(stop.end));
      }
      break;
  }
  return "";
}

}  // namespace cost_bench

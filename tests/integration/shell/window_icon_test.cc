// The program's icon on its windows, as the window manager and the taskbar
// read it: _NET_WM_ICON on the settings and the save window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "config/config.h"
#include "screen.h"
#include "support/dbus_standins.h"
#include "support/program_run.h"

namespace shell_program {
namespace {

using namespace std::chrono_literals;
using testing_support::pump_until;

// One picture of a window's _NET_WM_ICON: its size and ARGB pixels.
struct IconPicture {
  unsigned long width = 0;
  unsigned long height = 0;
  std::vector<unsigned long> argb;
  // Masks to 32 bits because Xlib hands format-32 data as unsigned long, which can be wider. Pixel
  // (x, y) sits at y × width + x, so (16, 16) in a 32-wide picture is index 528; argb.at throws
  // past the end.
  unsigned long at(unsigned long x, unsigned long y) const { return argb.at(y * width + x) & 0xffffffffUL; }
};

// Opens its own display connection, reads the whole _NET_WM_ICON property of `window` and splits
// it into pictures. It returns none when the display won't open or the property is absent.
std::vector<IconPicture> window_icons(Window window) {
  std::vector<IconPicture> pictures;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return pictures;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
  // The length 1 << 20 counts 32-bit units, so any icon set below that size comes back in one
  // read.
  if (XGetWindowProperty(display, window, icon, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &items, &after,
                         &data) == Success &&
      data != nullptr) {
    // Format 32 comes as longs: width, height, then width × height ARGB pixels, picture after picture.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i + 2 <= items;) {
      IconPicture picture{values[i], values[i + 1], {}};
      const unsigned long count = picture.width * picture.height;
      // A zero-size or truncated picture ends the parse and keeps the pictures before it. For
      // example, one 16 × 16 picture gives 258 items: count is 256, 2 + 256 = 258 is not past the
      // end, and i lands on 258.
      if (count == 0 || i + 2 + count > items) break;
      picture.argb.assign(values + i + 2, values + i + 2 + count);
      pictures.push_back(std::move(picture));
      i += 2 + count;
    }
    XFree(data);
  }
  XCloseDisplay(display);
  return pictures;
}

TEST(WindowIconTest, BothWindowsCarryTheProgramIconInAllItsSizes) {
  // Skips unless the test environment variable is set.
  if (std::getenv("RAVLO_TEST_ENV") == nullptr) GTEST_SKIP() << "needs the private test desktop";
  // A directory per process id, emptied first so that no leftover files are read.
  const auto home = std::filesystem::temp_directory_path() / ("ravlo-window-icon-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  Screen screen;
  ASSERT_TRUE(screen.open());
  {
    // The inner scope ends the sandbox before the home directory is removed.
    test_support::ProgramSandbox program(home);
    // A waiting recording opens the save window beside the settings window.
    const auto recording = home / "Videos" / "LOL_2026.mp4";
    std::filesystem::create_directories(recording.parent_path());
    // The file only has to exist; its content is never a real video.
    std::ofstream(recording) << "not really a video";
    config::Config settings = config::builtin_config(home / "Videos", home);
    settings.autostart = false;
    settings.pending = {recording};
    std::ofstream(program.config_file()) << config::config_to_pretty_json(settings).value();
    ASSERT_GT(program.launch({}), 0);

    for (const std::string title : {"Ravlo 设置", "保存录像"}) {
      std::optional<XWindowInfo> window;
      // Waits up to 30 s for a window with this title to be found and viewable, and prints the
      // program's log if it never is.
      ASSERT_TRUE(pump_until(
          [&] {
            window = screen.find(title);
            return window && window->viewable;
          },
          30s))
          << title << " never showed; log:\n"
          << program.log_text();
      const std::vector<IconPicture> pictures = window_icons(window->id);
      std::vector<unsigned long> sizes;
      for (const auto& picture : pictures) {
        EXPECT_EQ(picture.width, picture.height) << title;
        sizes.push_back(picture.width);
      }
      // Sorted, so the order of pictures in the property doesn't matter; a missing or doubled size
      // fails the compare.
      std::sort(sizes.begin(), sizes.end());
      EXPECT_EQ(sizes, (std::vector<unsigned long>{16, 24, 32, 48, 64, 256})) << title;
      for (const auto& picture : pictures) {
        // Pixels are checked only on the 32 × 32 picture, where (16, 16) is its middle and (0, 0)
        // its corner.
        if (picture.width != 32) continue;
        EXPECT_EQ(picture.at(0, 0) >> 24, 0u) << title << ": transparent corner";
        EXPECT_EQ(picture.at(16, 16), 0xffffffffUL) << title << ": the white dot of the program's mark";
        EXPECT_EQ(picture.at(1, 16), 0xff171717UL) << title << ": the dark tile";
      }
    }
  }
  // The error_code form keeps a failed cleanup from throwing at the end of the test.
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}

}  // namespace
}  // namespace shell_program

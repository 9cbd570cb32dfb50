// The real program's save window on a Chinese desktop: under each input-method
// set-up it draws its data (a waiting recording whose file is gone leaves the
// list), takes typed text (Chinese through the input method where one runs),
// and the button where it is drawn, or Return, saves the recording it offers
// under the typed name; and keys typed while its page still waits for its
// data are kept.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
// After gtest: X11 defines None.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "common/path_text.h"
#include "screen.h"
#include "support/program_run.h"
#include "support/recording_settings.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "保存录像";
constexpr const char* kRecording = "LOL_2025-01-02 13-04-05.mp4";

// Runs a command to its end with extra environment; its exit code and output.
std::pair<int, std::string> run(const std::string& command, const std::map<std::string, std::string>& env = {}) {
  std::string line;
  for (const auto& [key, value] : env) line += key + "='" + value + "' ";
  line += command + " 2>/dev/null";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = ::pclose(pipe);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

bool have(const std::string& program) { return run("command -v " + program).first == 0; }

// A long-running helper (an input-method daemon), ended with the test.
class Daemon {
 public:
  Daemon(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      std::vector<char*> argv;
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Daemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

 private:
  pid_t pid_ = -1;
};

// What the X server shows of a window, pixel by pixel (0xRRGGBB).
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  bool operator==(const Picture&) const = default;

  bool bright(int x, int y) const {
    const std::uint32_t pixel = pixels[static_cast<std::size_t>(y) * width + x];
    return ((pixel >> 16) & 0xff) > 200 && ((pixel >> 8) & 0xff) > 200 && (pixel & 0xff) > 200;
  }
};

struct Point {
  int x = 0;
  int y = 0;
};

// The centre of the drawn primary button: the one filled light area of the
// dark page (text and the field's border are too thin to fill a 7x7 block).
std::optional<Point> drawn_button(const Picture& picture) {
  int left = picture.width;
  int right = -1;
  int top = picture.height;
  int bottom = -1;
  for (int y = 3; y + 3 < picture.height; ++y) {
    for (int x = 3; x + 3 < picture.width; ++x) {
      bool filled = true;
      for (int dy = -3; dy <= 3 && filled; ++dy) {
        for (int dx = -3; dx <= 3 && filled; ++dx) filled = picture.bright(x + dx, y + dy);
      }
      if (!filled) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return std::nullopt;
  return Point{(left + right) / 2, (top + bottom) / 2};
}

class Desktop {
 public:
  Desktop() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; }); }
  ~Desktop() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  // Whether the window shows and has the keyboard (itself or a child of it).
  bool shows_with_focus(Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable) return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    for (int depth = 0; depth < 16 && focus != 0 && focus != PointerRoot; ++depth) {
      if (focus == window) return true;
      Window root = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display_, focus, &root, &parent, &children, &count)) return false;
      if (children != nullptr) XFree(children);
      if (parent == root) return false;
      focus = parent;
    }
    return false;
  }

  // Whether an XIM server of that name has registered on the root window.
  bool has_xim_server(const char* name) {
    const Atom servers = XInternAtom(display_, "XIM_SERVERS", True);
    const Atom wanted = XInternAtom(display_, (std::string("@server=") + name).c_str(), True);
    if (servers == 0 || wanted == 0) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), servers, 0, 1024, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == wanted;
    }
    if (data != nullptr) XFree(data);
    return found;
  }

  std::optional<Picture> picture(Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
    const Point at = on_screen(window);
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), at.x, at.y, attributes.width, attributes.height,
                              AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    Picture picture{attributes.width, attributes.height, {}};
    picture.pixels.reserve(static_cast<std::size_t>(attributes.width) * attributes.height);
    for (int y = 0; y < attributes.height; ++y) {
      for (int x = 0; x < attributes.width; ++x) picture.pixels.push_back(XGetPixel(image, x, y) & 0xffffff);
    }
    XDestroyImage(image);
    return picture;
  }

  // A picture that no longer changes (the page has finished drawing).
  std::optional<Picture> settled_picture(Window window) {
    std::optional<Picture> last = picture(window);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::this_thread::sleep_for(300ms);
      auto next = picture(window);
      if (next && last && *next == *last) return next;
      last = std::move(next);
    }
    return std::nullopt;
  }

  void click(Window window, Point point) {
    const Point at = on_screen(window);
    XTestFakeMotionEvent(display_, -1, at.x + point.x, at.y + point.y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }

 private:
  Point on_screen(Window window) {
    Point at;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &at.x, &at.y, &child);
    return at;
  }

  Display* display_;
};

// The program with one pending recording, and one more listed whose file is
// gone, and the test's gate on its get_save_state: the page waits for its
// data until the gate is opened.
class SaveWindowRun {
 public:
  SaveWindowRun() {
    std::ofstream(videos() / kRecording) << "video";
    // No games: only the pending recording for the save window to offer.
    auto cfg = testing_support::recording_settings("", "", videos(), "x", 480);
    cfg["games"] = nlohmann::json::array();
    cfg["pending"] = {common::path_to_utf8(videos() / kRecording), common::path_to_utf8(videos() / "gone.mp4")};
    std::ofstream(program_.config_file()) << cfg.dump(2);
    std::ofstream(gate()) << "held";
  }

  fs::path videos() const { return program_.out_dir(); }
  fs::path gate() const { return program_.root() / "save-state-gate"; }
  test_support::ProgramSandbox& program() { return program_; }

  bool start(std::map<std::string, std::string> env) {
    env["RAVLO_TEST_SAVE_STATE_GATE"] = common::path_to_utf8(gate());
    return program_.launch({"--autostart"}, env) > 0;
  }

  // The save window, once it shows and has the keyboard.
  std::optional<Window> window_with_focus(Desktop& desktop, shell_program::Screen& screen) {
    std::optional<Window> found;
    test_support::wait_until(60s,
        [&] {
          const auto info = screen.find(kTitle);
          if (info && desktop.shows_with_focus(info->id)) found = info->id;
          return found.has_value();
        });
    return found;
  }

  void open_gate() { fs::remove(gate()); }
  bool page_filled() const { return program_.log_contains("save 页面调用 reveal_save"); }
  // The waiting list in the settings file.
  nlohmann::json pending() const { return program_.read_config().value("pending", nlohmann::json()); }
  // Only the recording offered waits: the one whose file is gone was dropped.
  bool only_the_offered_waits() const {
    return pending() == nlohmann::json::array({common::path_to_utf8(videos() / kRecording)});
  }
  // Renamed, and no longer waiting under its old name.
  bool saved_as(const std::string& name) const {
    return fs::exists(videos() / common::path_from_utf8(name + ".mp4")) && !fs::exists(videos() / kRecording) &&
           pending().empty();
  }
  std::string files() const {
    std::string all;
    for (const auto& entry : fs::directory_iterator(videos())) all += common::path_to_utf8(entry.path().filename()) + " ";
    return all;
  }

 private:
  test_support::TempFolder folder_{"ravlo-save-input"};
  test_support::ProgramSandbox program_{folder_.path() / "program"};
};

bool in_desktop_with_xdotool() {
  return std::getenv("RAVLO_TEST_ENV") != nullptr && have("xdotool");
}

TEST(SaveWindowTyping, KeysTypedBeforeThePageIsFilledReachTheNameFieldInOrder) {
  if (!in_desktop_with_xdotool()) GTEST_SKIP() << "needs scripts/testenv.sh and xdotool";
  SaveWindowRun run_;
  Desktop desktop;
  shell_program::Screen screen;
  ASSERT_TRUE(desktop.open() && screen.open());
  ASSERT_TRUE(run_.start({}));

  // Shown by the fallback while get_save_state is held back: type at once.
  const auto window = run_.window_with_focus(desktop, screen);
  ASSERT_TRUE(window) << run_.program().log_text();
  ASSERT_FALSE(run_.page_filled());
  EXPECT_EQ(run("xdotool type --delay 30 abcdefghijklmnop").first, 0);
  run_.open_gate();
  ASSERT_TRUE(test_support::wait_until(60s, [&] { return run_.page_filled(); })) << run_.program().log_text();
  EXPECT_EQ(run("xdotool key Return").first, 0);
  EXPECT_TRUE(test_support::wait_until(60s, [&] { return run_.saved_as("abcdefghijklmnop"); })) << run_.files();
}

// IBusXim: the IBus daemon with its XIM server, which the program reaches
// through GTK's XIM module.
enum class InputMethod { Off, IBus, IBusXim, Fcitx };
// How the typed name is handed in: the drawn button clicked, or Return.
enum class Submit { Button, Return };

struct ImeSetUp {
  const char* name;
  const char* lang;
  const char* gtk_im_module;  // empty: not set
  const char* xmodifiers;     // empty: not set
  InputMethod input_method;
  const char* keys;  // typed with xdotool; pinyin where an input method runs
  const char* saved_name;
  Submit submit;
};

void PrintTo(const ImeSetUp& set_up, std::ostream* out) { *out << set_up.name; }

class SaveWindowInputMethod : public testing::TestWithParam<ImeSetUp> {};

// Fcitx 5 with pinyin, on from the start, in a folder of its own.
fs::path fcitx_config(const fs::path& folder) {
  fs::create_directories(folder / "fcitx5");
  std::ofstream(folder / "fcitx5" / "profile") << "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n\n"
                                                  "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
                                                  "[Groups/0/Items/1]\nName=pinyin\nLayout=\n\n"
                                                  "[GroupOrder]\n0=Default\n";
  std::ofstream(folder / "fcitx5" / "config") << "[Behavior]\nActiveByDefault=True\n";
  return folder;
}

TEST_P(SaveWindowInputMethod, DrawsItsDataTakesTypingAndSavesUnderTheTypedName) {
  const ImeSetUp& set_up = GetParam();
  if (!in_desktop_with_xdotool()) GTEST_SKIP() << "needs scripts/testenv.sh and xdotool";
  const bool ibus = set_up.input_method == InputMethod::IBus || set_up.input_method == InputMethod::IBusXim;
  const char* daemon_program = ibus ? "ibus-daemon" : set_up.input_method == InputMethod::Fcitx ? "fcitx5" : "sh";
  if (!have(daemon_program)) GTEST_SKIP() << daemon_program << " is not installed (scripts/install-deps.sh)";

  SaveWindowRun run_;
  std::map<std::string, std::string> env = {{"LANG", set_up.lang},
                                            {"LC_ALL", ""},
                                            {"LANGUAGE", ""},
                                            {"GTK_IM_MODULE", set_up.gtk_im_module},
                                            {"XMODIFIERS", set_up.xmodifiers}};
  std::optional<Daemon> daemon;
  if (ibus) {
    const std::map<std::string, std::string> ibus_env = {{"GSETTINGS_BACKEND", "memory"}};
    std::vector<std::string> args = {"ibus-daemon", "--panel=disable", "--replace"};
    if (set_up.input_method == InputMethod::IBusXim) args.push_back("--xim");
    daemon.emplace(args, ibus_env);
    // Setting the engine may answer 1 although it took; ask which one runs.
    ASSERT_TRUE(test_support::wait_until(60s,
        [&] {
          (void)run("ibus engine libpinyin", ibus_env);
          return run("ibus engine", ibus_env).second == "libpinyin";
        }));
    // The program keeps its own XDG folders, where IBus would look for its
    // address: hand it over as a desktop session does through its folders.
    env["IBUS_ADDRESS"] = run("ibus address", ibus_env).second;
  } else if (set_up.input_method == InputMethod::Fcitx) {
    const fs::path folder = fcitx_config(run_.videos().parent_path() / "fcitx-config");
    daemon.emplace(std::vector<std::string>{"fcitx5", "--disable=wayland,kimpanel,notificationitem,classicui"},
                   std::map<std::string, std::string>{{"XDG_CONFIG_HOME", common::path_to_utf8(folder)}});
    ASSERT_TRUE(test_support::wait_until(60s,
        [&] {
          return run("dbus-send --session --print-reply --dest=org.fcitx.Fcitx5 /controller "
                     "org.fcitx.Fcitx.Controller1.CurrentInputMethod")
                     .first == 0;
        }));
  }

  Desktop desktop;
  shell_program::Screen screen;
  ASSERT_TRUE(desktop.open() && screen.open());
  // GTK looks for the XIM server once, when its first input context starts;
  // Fcitx 5 answers on D-Bus before it has named its XIM server.
  if (set_up.input_method == InputMethod::IBusXim) {
    ASSERT_TRUE(test_support::wait_until(60s, [&] { return desktop.has_xim_server("ibus"); }));
  } else if (set_up.input_method == InputMethod::Fcitx && std::string(set_up.xmodifiers) == "@im=fcitx") {
    ASSERT_TRUE(test_support::wait_until(60s, [&] { return desktop.has_xim_server("fcitx"); }));
  }
  ASSERT_TRUE(run_.start(env));
  const auto window = run_.window_with_focus(desktop, screen);
  ASSERT_TRUE(window) << run_.program().log_text();

  // The empty form, shown by the fallback; then the page gets its data.
  const auto empty = desktop.settled_picture(*window);
  ASSERT_TRUE(empty);
  const auto empty_button = drawn_button(*empty);
  run_.open_gate();
  ASSERT_TRUE(test_support::wait_until(60s, [&] { return run_.page_filled(); })) << run_.program().log_text();
  EXPECT_TRUE(test_support::wait_until(30s, [&] { return run_.only_the_offered_waits(); })) << run_.pending().dump();
  std::optional<Picture> filled;
  std::optional<Point> button;
  // The count and path lines push the buttons down once drawn.
  const bool drawn = test_support::wait_until(30s,
      [&] {
        filled = desktop.settled_picture(*window);
        button = filled ? drawn_button(*filled) : std::nullopt;
        return button && (!empty_button || button->y > empty_button->y + 10);
      });
  ASSERT_TRUE(drawn) << "the save window still shows the form without its data";

  EXPECT_EQ(run(std::string("xdotool type --delay 60 '") + set_up.keys + "'").first, 0);
  if (set_up.input_method != InputMethod::Off) {
    EXPECT_EQ(run("xdotool key space").first, 0);  // takes the first candidate
  }
  std::optional<Picture> typed;
  EXPECT_TRUE(test_support::wait_until(30s,
      [&] {
        typed = desktop.settled_picture(*window);
        return typed && *typed != *filled;
      }))
      << "the typed text was not drawn";
  ASSERT_TRUE(typed);
  if (set_up.submit == Submit::Return) {
    EXPECT_EQ(run("xdotool key Return").first, 0);
  } else {
    button = drawn_button(*typed);
    ASSERT_TRUE(button);
    desktop.click(*window, *button);
  }
  EXPECT_TRUE(test_support::wait_until(60s, [&] { return run_.saved_as(set_up.saved_name); }))
      << run_.files() << run_.pending().dump();
}

INSTANTIATE_TEST_SUITE_P(
    ChineseDesktop, SaveWindowInputMethod,
    testing::Values(ImeSetUp{"ZhNoInputMethod", "zh_CN.UTF-8", "", "", InputMethod::Off, "good round", "good round",
                             Submit::Button},
                    ImeSetUp{"ZhIBus", "zh_CN.UTF-8", "ibus", "@im=ibus", InputMethod::IBus, "nihao", "你好",
                             Submit::Button},
                    ImeSetUp{"ZhIBusThroughXim", "zh_CN.UTF-8", "xim", "@im=ibus", InputMethod::IBusXim, "nihao",
                             "你好", Submit::Button},
                    ImeSetUp{"ZhFcitx5", "zh_CN.UTF-8", "fcitx", "@im=fcitx", InputMethod::Fcitx, "nihao", "你好",
                             Submit::Button},
                    ImeSetUp{"ZhFcitx5ByXModifiersOnly", "zh_CN.UTF-8", "", "@im=fcitx", InputMethod::Fcitx, "nihao",
                             "你好", Submit::Button},
                    ImeSetUp{"CUtf8", "C.UTF-8", "", "", InputMethod::Off, "good round", "good round", Submit::Button},
                    ImeSetUp{"CUtf8ByReturn", "C.UTF-8", "", "", InputMethod::Off, "good round", "good round",
                             Submit::Return}),
    [](const testing::TestParamInfo<ImeSetUp>& info) { return std::string(info.param.name); });

}  // namespace

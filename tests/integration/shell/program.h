// The real program as a child process with folders of its own, and its
// windows as the X server sees them.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "support/dbus_standins.h"
#include "support/xembed_tray.h"

// The parent's environment, copied into each child's before the test's changes.
extern char** environ;

namespace shell_program {

// Starts the program as child processes whose XDG folders all sit under one home, and records each
// pid until it is reaped; the destructor kills and reaps any still recorded.
class Program {
 public:
  // Folders of its own under `home`, so runs never meet each other's
  // settings, logs or instance lock.
  explicit Program(const std::filesystem::path& home) : home_(home) {
    std::filesystem::create_directories(home / "config");
    std::filesystem::create_directories(home / "data");
    std::filesystem::create_directories(home / "runtime");
    std::filesystem::create_directories(home / "cache");
    // Owner-only access, as the XDG base directory rules require of the runtime directory.
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
  }
  ~Program() { kill_if_running(); }

  // The program's settings folder under XDG_CONFIG_HOME as start sets it.
  std::filesystem::path config_dir() const { return home_ / "config" / "app.ravlo.recorder"; }
  std::filesystem::path xdg_config_home() const { return home_ / "config"; }
  std::filesystem::path runtime_dir() const { return home_ / "runtime"; }
  // Log path under XDG_DATA_HOME; log_text and log_contains read it.
  std::filesystem::path log_file() const { return home_ / "data" / "app.ravlo.recorder" / "logs" / "Ravlo.log"; }

  // Starts one more process of the program; returns its pid. `env` changes
  // the environment (an empty value removes the variable); standard error
  // goes to `stderr_path` when given.
  pid_t start(const std::vector<std::string>& args, const std::map<std::string, std::string>& changes = {},
              const std::filesystem::path& stderr_path = {}) {
    // The parent's environment as a map keyed by name, so later assignments replace inherited
    // values; entries without '=' are skipped.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // The four XDG variables point into home_ and override the inherited ones; `changes` is
    // applied after them, so a test can still replace or remove these too.
    env["XDG_CONFIG_HOME"] = common::path_to_utf8(home_ / "config");
    env["XDG_DATA_HOME"] = common::path_to_utf8(home_ / "data");
    env["XDG_RUNTIME_DIR"] = common::path_to_utf8(home_ / "runtime");
    env["XDG_CACHE_HOME"] = common::path_to_utf8(home_ / "cache");
    for (const auto& [key, value] : changes) {
      // An empty value removes the variable, so a variable cannot be set to an empty string this
      // way.
      if (value.empty()) {
        env.erase(key);
      } else {
        env[key] = value;
      }
    }
    std::vector<std::string> env_text;
    for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
    std::vector<char*> envp;
    // envp and argv point into env_text and argv_text, which must live until posix_spawn returns.
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);
    // RAVLO_PROGRAM is both the path that runs and argv[0], followed by the caller's arguments.
    std::vector<std::string> argv_text = {RAVLO_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stderr_path.empty()) {
      // In the child, descriptor 2 is opened on the file, created or truncated, mode 0644; with no
      // path, standard error is inherited.
      posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, RAVLO_PROGRAM, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn returns -1 and is not recorded.
    if (failed != 0) return -1;
    // Recorded so kill_if_running ends it.
    pids_.push_back(pid);
    return pid;
  }

  // Waits (pumping our own D-Bus services) for the process to end; its exit
  // code, or none when it is still running.
  std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    // Polls with WNOHANG inside pump_until. A normal exit gives its status, and death by signal
    // gives 128 plus the signal number: SIGKILL (9) gives 137.
    std::optional<int> code;
    testing_support::pump_until(
        [&] {
          int status = 0;
          if (waitpid(pid, &status, WNOHANG) == pid) {
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // The reaped pid leaves pids_, so the destructor does not signal a pid that may since
            // belong to another process.
            std::erase(pids_, pid);
            return true;
          }
          return false;
        },
        limit);
    return code;
  }

  std::string log_text() const {
    // The whole log file as text, empty when it cannot be read; every call rereads it, so
    // log_contains sees lines written since the last call.
    std::ifstream in(log_file());
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  bool log_contains(const std::string& text) const { return log_text().find(text) != std::string::npos; }

  // SIGKILL then a blocking waitpid for each recorded pid, so no child or zombie outlives the
  // Program.
  void kill_if_running() {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    pids_.clear();
  }

 private:
  std::filesystem::path home_;
  std::vector<pid_t> pids_;
};

// What describe reads about one window; size limits stay 0 when their hint is not set.
struct XWindowInfo {
  Window id = 0;
  bool viewable = false;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  int max_width = 0;
  int max_height = 0;
  // _NET_WM_STATE includes _NET_WM_STATE_ABOVE.
  bool above = false;
  // _MOTIF_WM_HINTS asks for no decorations, as describe reads it.
  bool undecorated = false;
};

// Reads windows through a connection of its own; open() tells whether that connection was made.
class Screen {
 public:
  // A handler that returns 0 lets Xlib carry on after an error such as querying a window that has
  // just gone; Xlib installs it for the whole process.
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
    // Climbs parents up to the window whose parent is the root, at most 16 steps, so a client
    // inside a frame is judged by its frame too.
    Window top = window;
    for (int depth = 0; depth < 16; ++depth) {
      const auto tree = tree_of(top);
      if (!tree || tree->parent == 0 || tree->parent == tree->root) break;
      top = tree->parent;
    }
    return describe(window).viewable || describe(top).viewable;
  }

  // The client window titled `title`, searched two levels below the root
  // (the window manager reparents clients into frames).
  std::optional<XWindowInfo> find(const std::string& title) {
    // Syncs first so the tree read reflects every request already sent on this connection.
    XSync(display_, False);
    return search(DefaultRootWindow(display_), title, 0);
  }

  // A mapped top-level window of this type ("POPUP_MENU", "TOOLTIP"):
  // menus and tooltips are override-redirect windows right below the root.
  bool shows_window_of_type(const std::string& type_name) {
    // "TOOLTIP" becomes _NET_WM_WINDOW_TYPE_TOOLTIP.
    const Atom wanted = XInternAtom(display_, ("_NET_WM_WINDOW_TYPE_" + type_name).c_str(), False);
    XSync(display_, False);
    const auto tree = tree_of(DefaultRootWindow(display_));
    if (!tree) return false;
    for (Window child : tree->children) {
      XWindowAttributes attributes{};
      // Unmapped children, and children that are gone, are skipped.
      if (!XGetWindowAttributes(display_, child, &attributes) || attributes.map_state != IsViewable) continue;
      if (std::ranges::count(atoms_of(child, "_NET_WM_WINDOW_TYPE"), wanted) > 0) return true;
    }
    return false;
  }

  // Presses and releases the named keysym through XTEST, such as "Escape", for whichever window
  // has focus; XFlush sends both events without waiting for a reply.
  void press_key(const char* keysym_name) {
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
    // XQueryTree returns 0 for a window that is gone; the children array from Xlib is freed once
    // copied.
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
    // Reads at most 64 atoms.
    if (XGetWindowProperty(display_, window, XInternAtom(display_, property, False), 0, 64, False, XA_ATOM, &type,
                           &format, &items, &after, &data) == Success &&
        data != nullptr) {
      const auto* values = reinterpret_cast<const Atom*>(data);
      atoms.assign(values, values + items);
      XFree(data);
    }
    return atoms;
  }

  // Depth-first over XQueryTree's children, bottom of the stack first. Names are compared at
  // depths 0, 1 and 2, and recursion stops at 2, so the first match in that order wins.
  std::optional<XWindowInfo> search(Window parent, const std::string& title, int depth) {
    const auto tree = tree_of(parent);
    if (!tree) return std::nullopt;
    for (Window child : tree->children) {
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
    // A failed query leaves the zeroed attributes, so a gone window reads as not viewable with
    // size 0.
    XGetWindowAttributes(display_, window, &attributes);
    info.viewable = attributes.map_state == IsViewable;
    info.width = attributes.width;
    info.height = attributes.height;
    XSizeHints hints{};
    long supplied = 0;
    // Minimum and maximum sizes are copied only when their flag is set.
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
    // Up to five longs of _MOTIF_WM_HINTS, whatever type the property has.
    if (XGetWindowProperty(display_, window, motif, 0, 5, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr) {
      auto* values = reinterpret_cast<long*>(data);
      // Undecorated needs at least three values, bit 2 set in the first value (the flags) and a
      // third value (the decorations) of zero.
      info.undecorated = items >= 3 && (values[0] & 2) != 0 && values[2] == 0;
      XFree(data);
    }
    return info;
  }

  Display* display_;
};

}  // namespace shell_program

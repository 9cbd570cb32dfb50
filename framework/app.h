// Our small window framework: an event loop on the main thread that outlives
// its windows, windows addressed by label that show embedded pages, a bridge
// for named commands and events between pages and the program, a tray icon,
// a folder dialog and desktop notifications.
//
// `App` is the application handle. Each build has one backend, GTK
// (framework/gtk) on Linux and Win32 (framework/win32) on Windows; tests hand
// the program a fake.
// Window work happens on the UI thread: every window, tray and emit operation
// must be called there (post a task from other threads), except where a
// function says "any thread".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/channel.h"
#include "common/result.h"
#include "framework/image.h"
#include "framework/tray.h"

namespace framework {

struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
};

// How a window is built. Windows show the page `page` (a path inside the
// embedded assets, e.g. "settings.html") from the framework's own scheme.
struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  int width = 800;  // inner size, logical pixels
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool always_on_top = false;
  bool decorations = false;  // the pages draw their own title bar
  // No backend reads `shadow` or `file_drop` yet. On GTK the compositor
  // decides whether an undecorated window casts a shadow, and a dropped file
  // goes to the web view as WebKitGTK hands it over; the Windows backend draws
  // no shadow of its own and has no web view to take drops.
  bool shadow = true;
  bool centered = true;
  bool visible = false;  // built hidden; the page shows it after its first render
  bool file_drop = false;  // false: the framework itself takes no file drops
  Rgba background{10, 10, 10, 255};
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::CloseRequested;
  // Set by a listener of CloseRequested to keep the window.
  bool prevent_close = false;
};

using WindowListener = std::function<void(WindowEvent& event)>;

// Run events, handed to the program's run callback after the framework's own
// handling. An exit request without a code comes when the last window went
// away; one with a code comes from App::exit.
struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  std::optional<int> exit_code;
  bool prevent_exit = false;  // set by the callback to refuse an exit request
};

// One call of a named command from a page. The responder answers exactly
// once, from any thread; one dropped unanswered rejects the call with
// "command was dropped without an answer".
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::function<void(bool ok, std::string text)> answer);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  ~Responder();

  // Resolves the page's promise with this JSON text (the page parses it).
  void resolve(std::string json_text);
  // Rejects the page's promise with exactly this text.
  void reject(std::string error_text);
  bool answered() const { return !answer_; }

 private:
  std::function<void(bool, std::string)> answer_;
};

struct Invocation {
  std::string name;
  nlohmann::json args;  // what the page passed; normally an object
  std::string window_label;
  Responder responder;
};

// Returns false when the name is not a command of the program; the framework
// then rejects the call with "Command {} not found".
using CommandHandler = std::function<bool(Invocation& invocation)>;

class App {
 public:
  virtual ~App() = default;

  // --- tasks (any thread) ---
  // On the UI thread the task runs at once, inside the call; from any other
  // thread it is queued and tasks run in posting order. Fails only when the
  // event loop is gone.
  virtual common::Status post(std::function<void()> task) = 0;
  virtual bool on_ui_thread() const = 0;

  // Runs `task` on the UI thread and waits for its result. Meant for other
  // threads; on the UI thread it simply runs the task.
  template <class R>
  common::Result<R> post_and_wait(std::function<R()> task);

  // --- windows (UI thread) ---
  virtual bool has_window(const std::string& label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual common::Status create_window(const WindowConfig& config) = 0;
  virtual common::Status show(const std::string& label) = 0;
  virtual common::Status hide(const std::string& label) = 0;
  virtual common::Status unminimize(const std::string& label) = 0;
  virtual common::Status minimize(const std::string& label) = 0;
  virtual common::Status set_focus(const std::string& label) = 0;
  virtual common::Result<bool> is_visible(const std::string& label) const = 0;
  // Hides the window and waits, at most `limit`, until the display system has
  // taken it off the screen (on X11: the window and its window-manager frame
  // are no longer viewable). True when it is gone, false when it still shows
  // after `limit`; an error when there is no such window or no answer.
  virtual common::Result<bool> hide_until_gone(const std::string& label, std::chrono::milliseconds limit) = 0;
  // Asks the window to close as its close button would: listeners run first.
  virtual common::Status close(const std::string& label) = 0;
  virtual common::Status add_window_listener(const std::string& label, WindowListener listener) = 0;
  // While on, the page engine is kept running with no window open, so a
  // window opened meanwhile has its page drawn quickly; when off, it ends
  // with the last window as before. Backends whose pages start fast ignore it.
  virtual void keep_pages_warm(bool warm) { (void)warm; }

  // --- events to pages (UI thread) ---
  // The payload reaches the page with its keys in the order they were set.
  virtual common::Status emit_to(const std::string& label, const std::string& event,
                                 const nlohmann::ordered_json& payload) = 0;
  // Every open window; from another thread it is posted to the UI thread.
  virtual common::Status emit_all(const std::string& event, const nlohmann::ordered_json& payload);

  // --- tray ---
  virtual common::Status create_tray(TrayConfig config) = 0;            // UI thread
  virtual bool has_tray(const std::string& id) const = 0;               // any thread
  virtual common::Status set_tray_image(const std::string& id, RgbaImage image) = 0;    // any thread
  virtual common::Status set_tray_tooltip(const std::string& id, std::string text) = 0;  // any thread

  // --- dialogs and notifications ---
  // Blocks until the user picks a folder (its path) or cancels (none). Not on
  // the UI thread.
  virtual common::Result<std::optional<std::string>> pick_folder(const std::string& title, const std::string& start_dir,
                                                                  const std::string& owner_label) = 0;
  // Shows a desktop notification; any thread, never waits for the desktop.
  virtual common::Status notify(const std::string& title, const std::string& body) = 0;
  // Shows a folder in the desktop's file manager: through its
  // org.freedesktop.FileManager1 service first, else the default handler for
  // folders. Does not wait: `done` (may be empty) runs later on the UI thread
  // with the outcome, an error only when neither could be started. UI thread.
  virtual void open_folder(const std::string& path, std::function<void(common::Status)> done) = 0;
  // Shows a file selected in its folder, the same way (the default handler
  // can only open the folder that holds it). UI thread.
  virtual void reveal_file(const std::string& path, std::function<void(common::Status)> done) = 0;

  // --- life ---
  // Asks the loop to end with this exit code (any thread).
  virtual void exit(int code) = 0;

  // --- managed state (any thread) ---
  template <class T>
  void manage(std::shared_ptr<T> state);
  // The state registered for T; a missing one is a programming error.
  template <class T>
  T& state() const;
  template <class T>
  bool has_state() const;

 private:
  mutable std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

template <class R>
common::Result<R> App::post_and_wait(std::function<R()> task) {
  if (on_ui_thread()) return task();
  auto [tx, rx] = common::make_oneshot<R>();
  auto posted = post([tx = std::move(tx), task = std::move(task)]() mutable { tx.send(task()); });
  if (!posted.ok()) return common::error(posted.error());
  R result{};
  if (rx.recv(result) != common::RecvStatus::Value) return common::error("event loop is gone");
  return result;
}

template <class T>
void App::manage(std::shared_ptr<T> state) {
  std::lock_guard lock(states_mutex_);
  states_[std::type_index(typeid(T))] = std::move(state);
}

template <class T>
T& App::state() const {
  std::lock_guard lock(states_mutex_);
  auto it = states_.find(std::type_index(typeid(T)));
  if (it == states_.end()) throw std::logic_error("state is not managed");
  return *static_cast<T*>(it->second.get());
}

template <class T>
bool App::has_state() const {
  std::lock_guard lock(states_mutex_);
  return states_.count(std::type_index(typeid(T))) != 0;
}

}  // namespace framework

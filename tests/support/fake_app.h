// A stand-in for the window framework: windows, tray and tasks kept in
// memory, so the shell's rules run without a display. The test's thread is
// the UI thread; posted tasks run at once.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.h"

namespace testing_support {

// One window's state as the shell left it, with counts of how often it was shown, unminimized and
// focused.
struct FakeWindow {
  framework::WindowConfig config;
  bool visible = false;
  bool minimized = false;
  int show_calls = 0;
  int unminimize_calls = 0;
  int focus_calls = 0;
  std::vector<framework::WindowListener> listeners;
  // Events sent to this window by emit_to or emit_all, in order.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> emitted;
};

class FakeApp final : public framework::App {
 public:
  std::map<std::string, FakeWindow> windows;
  // Makes only the next create_window fail, then resets itself.
  bool fail_next_create = false;
  // Makes is_visible and hide_until_gone answer with an error.
  bool visibility_query_fails = false;
  bool stays_on_screen = false;  // hide_until_gone: the display keeps showing it
  int hide_until_gone_calls = 0;
  std::vector<std::string> created;  // labels, in build order
  std::optional<framework::TrayConfig> tray;
  std::optional<std::string> tray_error;  // create_tray fails with it
  std::vector<framework::RgbaImage> tray_images;
  std::vector<std::string> opened_folders;
  std::vector<std::string> revealed_files;
  std::optional<std::string> file_manager_error;
  std::vector<std::pair<std::string, std::string>> notifications;
  std::optional<int> exit_code;
  bool loop_gone = false;
  bool pages_warm = false;

  // Runs the task on the spot, inside the caller. When loop_gone is set, the task never runs and
  // an error comes back.
  common::Status post(std::function<void()> task) override {
    if (loop_gone) return common::error("event loop is gone");
    task();
    return {};
  }
  bool on_ui_thread() const override { return true; }
  void keep_pages_warm(bool warm) override { pages_warm = warm; }

  bool has_window(const std::string& label) const override { return windows.count(label) != 0; }
  std::vector<std::string> window_labels() const override {
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows) labels.push_back(label);
    return labels;
  }
  // Creating a label that already exists replaces its window, which resets its counters and
  // listeners, and appends the label to created again.
  common::Status create_window(const framework::WindowConfig& config) override {
    if (fail_next_create) {
      fail_next_create = false;
      return common::error("build failed");
    }
    FakeWindow window;
    window.config = config;
    window.visible = config.visible;
    windows[config.label] = std::move(window);
    created.push_back(config.label);
    return {};
  }
  // Only show is counted; hide just clears visible.
  common::Status show(const std::string& label) override {
    return with(label, [](FakeWindow& w) {
      ++w.show_calls;
      w.visible = true;
    });
  }
  common::Status hide(const std::string& label) override {
    return with(label, [](FakeWindow& w) { w.visible = false; });
  }
  common::Status unminimize(const std::string& label) override {
    return with(label, [](FakeWindow& w) {
      ++w.unminimize_calls;
      w.minimized = false;
    });
  }
  common::Status minimize(const std::string& label) override {
    return with(label, [](FakeWindow& w) { w.minimized = true; });
  }
  common::Status set_focus(const std::string& label) override {
    return with(label, [](FakeWindow& w) { ++w.focus_calls; });
  }
  common::Result<bool> is_visible(const std::string& label) const override {
    auto it = windows.find(label);
    if (it == windows.end() || visibility_query_fails) return common::error("no answer");
    return it->second.visible;
  }
  // Hides the window and reports whether it went away: false when stays_on_screen is set. The time
  // limit is ignored.
  common::Result<bool> hide_until_gone(const std::string& label, std::chrono::milliseconds) override {
    if (windows.count(label) == 0 || visibility_query_fails) return common::error("no answer");
    ++hide_until_gone_calls;
    windows[label].visible = false;
    return !stays_on_screen;
  }
  // Runs the listeners as the close button would, then removes the window.
  common::Status close(const std::string& label) override {
    auto it = windows.find(label);
    if (it == windows.end()) return common::error("no window");
    framework::WindowEvent event{framework::WindowEventKind::CloseRequested, false};
    // Listeners run over a copy, so one that adds a listener doesn't disturb the loop.
    auto listeners = it->second.listeners;
    for (auto& listener : listeners) listener(event);
    // The window stays when prevent_close is set after the listeners have run. Otherwise it is
    // erased, so a second close fails.
    if (!event.prevent_close) windows.erase(label);
    return {};
  }
  common::Status add_window_listener(const std::string& label, framework::WindowListener listener) override {
    return with(label, [&](FakeWindow& w) { w.listeners.push_back(std::move(listener)); });
  }

  common::Status emit_to(const std::string& label, const std::string& event,
                         const nlohmann::ordered_json& payload) override {
    return with(label, [&](FakeWindow& w) { w.emitted.emplace_back(event, payload); });
  }
  common::Status emit_all(const std::string& event, const nlohmann::ordered_json& payload) override {
    for (auto& [label, window] : windows) window.emitted.emplace_back(event, payload);
    return {};
  }

  // A set tray_error makes every creation fail; otherwise the config replaces any earlier tray.
  common::Status create_tray(framework::TrayConfig config) override {
    if (tray_error) return common::error(*tray_error);
    tray = std::move(config);
    return {};
  }
  bool has_tray(const std::string& id) const override { return tray && tray->id == id; }
  // Images are kept even when no tray exists; the id is not checked.
  common::Status set_tray_image(const std::string&, framework::RgbaImage image) override {
    tray_images.push_back(std::move(image));
    return {};
  }
  common::Status set_tray_tooltip(const std::string&, std::string text) override {
    // The tooltip is dropped when no tray has been created.
    if (tray) tray->tooltip = std::move(text);
    return {};
  }

  common::Result<std::optional<std::string>> pick_folder(const std::string&, const std::string&,
                                                         const std::string&) override {
    // Always as if the user cancelled: success with no folder.
    return std::optional<std::string>();
  }
  common::Status notify(const std::string& title, const std::string& body) override {
    notifications.emplace_back(title, body);
    return {};
  }
  // Answers at once, with `file_manager_error` when it is set.
  void open_folder(const std::string& path, std::function<void(common::Status)> done) override {
    // The path is recorded even when the call is made to fail.
    opened_folders.push_back(path);
    if (done) done(file_manager_error ? common::Status(common::error(*file_manager_error)) : common::Status());
  }
  void reveal_file(const std::string& path, std::function<void(common::Status)> done) override {
    revealed_files.push_back(path);
    if (done) done(file_manager_error ? common::Status(common::error(*file_manager_error)) : common::Status());
  }
  // Only records the code; nothing stops.
  void exit(int code) override { exit_code = code; }

 private:
  template <class F>
  common::Status with(const std::string& label, F&& change) {
    auto it = windows.find(label);
    if (it == windows.end()) return common::error("no window");
    change(it->second);
    return {};
  }
};

}  // namespace testing_support

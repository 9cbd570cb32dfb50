// The Win32 implementation of framework::App: one message loop on the UI
// thread, a hidden host window that runs posted tasks and owns the tray icon,
// and native windows addressed by label.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/core/window_registry.h"
#include "framework/run.h"
#include "framework/win32/page_view.h"

namespace framework::win32 {

class Tray;

struct WindowEntry {
  std::string label;
  HWND hwnd = nullptr;
  std::vector<WindowListener> listeners;
  std::unique_ptr<PageView> page;  // none for a window without a page
  int min_width = 0;               // outer size, pixels
  int min_height = 0;
  HBRUSH background = nullptr;
};

class Win32App final : public App {
 public:
  // Built on the thread that becomes the UI thread.
  explicit Win32App(AppConfig config);
  ~Win32App() override;

  // Runs setup and the loop until an exit request passes; returns the exit code.
  int run_loop();

  common::Status post(std::function<void()> task) override;
  bool on_ui_thread() const override;

  bool has_window(const std::string& label) const override;
  std::vector<std::string> window_labels() const override;
  common::Status create_window(const WindowConfig& config) override;
  common::Status show(const std::string& label) override;
  common::Status hide(const std::string& label) override;
  common::Status unminimize(const std::string& label) override;
  common::Status minimize(const std::string& label) override;
  common::Status set_focus(const std::string& label) override;
  common::Result<bool> is_visible(const std::string& label) const override;
  common::Result<bool> hide_until_gone(const std::string& label, std::chrono::milliseconds limit) override;
  common::Status close(const std::string& label) override;
  common::Status add_window_listener(const std::string& label, WindowListener listener) override;

  common::Status emit_to(const std::string& label, const std::string& event,
                         const nlohmann::ordered_json& payload) override;

  common::Status create_tray(TrayConfig config) override;
  bool has_tray(const std::string& id) const override;
  common::Status set_tray_image(const std::string& id, RgbaImage image) override;
  common::Status set_tray_tooltip(const std::string& id, std::string text) override;

  common::Result<std::optional<std::string>> pick_folder(const std::string& title, const std::string& start_dir,
                                                         const std::string& owner_label) override;
  common::Status notify(const std::string& title, const std::string& body) override;
  void open_folder(const std::string& path, std::function<void(common::Status)> done) override;
  void reveal_file(const std::string& path, std::function<void(common::Status)> done) override;

  void exit(int code) override;

  // Queues the task for the loop, also from the UI thread: it runs after
  // the current message.
  common::Status post_later(std::function<void()> task);

  const AppConfig& config() const { return config_; }
  // The hidden window that runs posted tasks and receives the tray's messages.
  HWND host_window() const { return host_; }
  HWND window_handle(const std::string& label) const;
  Tray* tray() const { return tray_.get(); }
  // Takes the tray icon off the taskbar; the process is about to end.
  void remove_tray();

  // Used by the window procedures.
  LRESULT host_message(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT window_message(WindowEntry* entry, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  WindowEntry* find(const std::string& label) const;
  void run_posted_tasks();
  void window_destroyed(WindowEntry* entry);
  void request_exit(std::optional<int> code);

  AppConfig config_;
  std::thread::id ui_thread_;
  HWND host_ = nullptr;
  bool com_ready_ = false;
  std::atomic<bool> loop_alive_{true};
  int exit_code_ = 0;
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  WindowRegistry<WindowEntry> windows_;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
  std::unique_ptr<Tray> tray_;
  std::string tray_id_;                  // set once, before tray_ready_
  std::atomic<bool> tray_ready_{false};  // read by other threads (the blink thread)
  // A balloon asked for before the tray icon exists, shown with it.
  std::optional<std::pair<std::string, std::string>> waiting_balloon_;
};

}  // namespace framework::win32

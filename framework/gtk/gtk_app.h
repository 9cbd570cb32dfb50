// The GTK + WebKitGTK implementation of framework::App.
#pragma once

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/app.h"
#include "framework/core/window_registry.h"
#include "framework/run.h"

namespace framework::gtk {

class Tray;
class Notifier;

struct WindowEntry {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::vector<WindowListener> listeners;
  std::set<std::string> listened_events;
  // A window asked to show before its page has loaded shows once it has, so
  // it is never on screen before anything in it can take a key.
  bool page_loaded = false;
  bool show_when_loaded = false;
  bool focus_when_loaded = false;
};

class GtkApp final : public App {
 public:
  explicit GtkApp(AppConfig config);
  ~GtkApp() override;

  // Runs the loop until an exit request passes; returns the exit code.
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
  void keep_pages_warm(bool warm) override;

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

  // Used by the window and bridge code.
  const AppConfig& config() const { return config_; }
  WindowEntry* find(const std::string& label) const;
  void on_window_destroyed(WindowEntry* entry);
  // The page's first load has ended (or its web process has): a show and a
  // focus asked for meanwhile happen now.
  void on_page_loaded(WindowEntry* entry);
  bool on_close_requested(WindowEntry* entry);  // true: keep the window
  void handle_page_message(WindowEntry* entry, const nlohmann::json& message, Responder responder);
  void request_exit(std::optional<int> code);
  void start_dragging(WindowEntry* entry);
  void toggle_maximize(WindowEntry* entry);
  // Settles the page's call `call` in window `label`, if that page is still
  // ours and still there (UI thread).
  void answer_page(const std::string& label, const std::string& call, bool ok, const std::string& text);

 private:
  WebKitWebContext* page_context();
  void release_page_context();
  void drop_warm_view();
  void handle_operation(WindowEntry* entry, const std::string& op, const nlohmann::json& args, Responder& responder);

  AppConfig config_;
  std::thread::id ui_thread_;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> loop_alive_{false};
  int exit_code_ = 0;
  WebKitWebContext* web_context_ = nullptr;
  // A page-less view that keeps a web process running while pages are kept
  // warm; windows built meanwhile share its process.
  WebKitWebView* warm_view_ = nullptr;
  WindowRegistry<WindowEntry> windows_;
  std::unique_ptr<Tray> tray_;
  std::string tray_id_;  // set once, before tray_ready_
  std::atomic<bool> tray_ready_{false};  // read by other threads (the blink thread)
  std::unique_ptr<Notifier> notifier_;
};

// The page side of the bridge, injected into every page of ours.
extern const char* const kPageScript;

// The address is one of our own pages.
bool is_our_page(const char* uri);
// Serves our scheme from the embedded assets.
void register_page_scheme(WebKitWebContext* context, GtkApp* app);
// Builds the GTK window and web view for `config`; with `related`, the view
// shares that view's web process.
common::Result<std::unique_ptr<WindowEntry>> build_window(GtkApp* app, WebKitWebContext* context,
                                                          WebKitWebView* related, const WindowConfig& config);

}  // namespace framework::gtk

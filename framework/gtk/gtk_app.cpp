/*
 * GtkApp runs a GTK main loop on the thread that constructed it, and other threads reach it
 * through post, which queues tasks as idle callbacks. Windows live in a registry keyed by label,
 * and their WebKit views share one lazily made web context that an optional hidden view can keep
 * warm. Pages talk back through handle_page_message, which sends "invoke" messages to the
 * configured handler and "op" messages, after a permission check, to handle_operation. The app
 * answers pages and emits events by running scripts that dispatch DOM CustomEvents. A show waits
 * for the page to load, with a timeout, and destroying the last window releases the context and
 * asks the loop to exit.
 */
#include "framework/gtk/gtk_app.h"

#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "framework/context.h"
#include "framework/core/launch.h"
#include "framework/gtk/file_manager.h"
#include "framework/gtk/notifier.h"
#include "framework/gtk/tray.h"
#include "framework/gtk/window_icon.h"
#include "framework/gtk/x11_presence.h"

namespace framework::gtk {
namespace {

// How long a show waits at most for the window's page to load.
constexpr guint kPageLoadWait_ms = 10000;

gboolean run_posted(gpointer data) {
  // Takes ownership of the function that post put on the heap and deletes it after running;
  // G_SOURCE_REMOVE makes each posted task run once.
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
  (*task)();
  return G_SOURCE_REMOVE;
}

// JSON for a script: a JSON text is a valid JS expression, except for two
// line separators that older engines reject inside strings.
std::string script_json(const nlohmann::ordered_json& value) {
  // Invalid UTF-8 is replaced rather than thrown, and non-ASCII text stays as raw UTF-8, which is
  // why the two separators must be escaped below.
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bounds check keeps the three-byte read inside the text; the two byte patterns are the
    // UTF-8 forms of U+2028 and U+2029, matching the escapes written for them.
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Skips the two trailing bytes; the loop's ++i skips the first.
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

// Dispatches the event `type` in the page, carrying `detail`.
std::string dispatch_script(std::string_view type, const nlohmann::ordered_json& detail) {
  // Doubled braces are literal braces for fmt; type is inserted unescaped, and both callers in
  // this file pass fixed names.
  return fmt::format("window.dispatchEvent(new CustomEvent('{}', {{ detail: {} }}));", type, script_json(detail));
}

std::string emit_script(const std::string& event, const nlohmann::ordered_json& payload) {
  nlohmann::ordered_json detail;
  detail["event"] = event;
  detail["payload"] = payload;
  // emit_script("saved", {"n":1}) gives the detail {"event":"saved","payload":{"n":1}};
  // ordered_json keeps that key order.
  return dispatch_script("ravlo:event", detail);
}

std::string answer_script(const std::string& call, bool ok, const std::string& text) {
  nlohmann::ordered_json detail;
  detail["call"] = call;
  detail["ok"] = ok;
  detail["text"] = text;
  return dispatch_script("ravlo:answer", detail);
}

}  // namespace

// post and on_ui_thread treat the constructing thread as the UI thread.
GtkApp::GtkApp(AppConfig config) : config_(std::move(config)), ui_thread_(std::this_thread::get_id()) {
  loop_ = g_main_loop_new(nullptr, FALSE);
  // The loop counts as alive from construction, so tasks posted before run_loop wait on the
  // default context and run once the loop starts.
  loop_alive_ = true;
  set_default_window_icons(config_.context);
  if (config_.notifications) notifier_ = std::make_unique<Notifier>(config_.context.product_name);
}

GtkApp::~GtkApp() {
  // The warm view goes first; releasing the context only drops the app's own reference.
  drop_warm_view();
  release_page_context();
}

// WebKit starts its network process with the context: made with the first
// window (or when pages are kept warm) and dropped with the last, so the idle
// tray program runs no web process at all.
WebKitWebContext* GtkApp::page_context() {
  if (web_context_ == nullptr) {
    web_context_ = webkit_web_context_new_ephemeral();
    // The page scheme is registered with each new context, so a context made again after a release
    // has it too.
    register_page_scheme(web_context_, this);
  }
  return web_context_;
}

void GtkApp::release_page_context() {
  if (web_context_ == nullptr) return;
  g_object_unref(web_context_);  // live views keep their own reference
  web_context_ = nullptr;
}

// A cold web process takes a second or more to show a page on a busy
// machine; a window built while this view lives starts in its running one.
void GtkApp::keep_pages_warm(bool warm) {
  if (!warm) {
    drop_warm_view();
    // The context stays while windows exist, since their views were built with it.
    if (windows_.empty()) release_page_context();
    return;
  }
  if (warm_view_ != nullptr) return;
  warm_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", page_context(), nullptr));
  // The new view's reference is floating; sinking it makes warm_view_ a strong reference even
  // though the view has no parent.
  g_object_ref_sink(warm_view_);
  const std::string origin = fmt::format("{}/", kPageOrigin);
  // Loading a blank document at the page origin is what starts the web process.
  webkit_web_view_load_html(warm_view_, "<!doctype html>", origin.c_str());
}

void GtkApp::drop_warm_view() {
  if (warm_view_ == nullptr) return;
  gtk_widget_destroy(GTK_WIDGET(warm_view_));
  g_object_unref(warm_view_);
  warm_view_ = nullptr;
}

int GtkApp::run_loop() {
  begin_run(*this, config_);
  g_main_loop_run(loop_);
  // From here post refuses tasks, and exit ends the process directly instead.
  loop_alive_ = false;
  finish_run(*this, config_, exit_code_);
  return exit_code_;
}

common::Status GtkApp::post(std::function<void()> task) {
  if (!loop_alive_) return common::error("event loop is gone");
  // On the UI thread the task runs before post returns, so its effects are visible at once.
  if (on_ui_thread()) {
    task();
    return {};
  }
  // run_posted owns and frees the heap copy.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)), nullptr);
  return {};
}

bool GtkApp::on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

WindowEntry* GtkApp::find(const std::string& label) const { return windows_.find(label); }

bool GtkApp::has_window(const std::string& label) const { return find(label) != nullptr; }

std::vector<std::string> GtkApp::window_labels() const { return windows_.labels(); }

common::Status GtkApp::create_window(const WindowConfig& config) {
  // Labels are checked here because the registry's add replaces an existing entry.
  if (has_window(config.label)) return common::error(fmt::format("window {} already exists", config.label));
  auto built = build_window(this, page_context(), warm_view_, config);
  if (!built.ok()) return common::error(built.error());
  windows_.add(std::move(built.value()));
  return {};
}

common::Status GtkApp::show(const std::string& label) {
  auto* entry = find(label);
  if (entry == nullptr) return no_window(label);
  // A show before the page has loaded is remembered and done in on_page_loaded.
  if (!entry->page_loaded) {
    // show_when_loaded guards the timer, so repeated shows while loading start only one.
    if (!entry->show_when_loaded) {
      entry->show_when_loaded = true;
      // A page that never finishes loading still gets its window shown.
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, kPageLoadWait_ms,
          +[](gpointer data) -> gboolean {
            auto* late = static_cast<std::pair<GtkApp*, std::string>*>(data);
            // The label is looked up again because the window may be gone after ten seconds; if
            // hide ran meanwhile, the page is only marked loaded and the window stays hidden.
            if (auto* waiting = late->first->find(late->second); waiting != nullptr && !waiting->page_loaded) {
              late->first->on_page_loaded(waiting);
            }
            return G_SOURCE_REMOVE;
          },
          new std::pair<GtkApp*, std::string>(this, label),
          +[](gpointer data) { delete static_cast<std::pair<GtkApp*, std::string>*>(data); });
    }
    return {};
  }
  gtk_widget_show(entry->window);
  return {};
}

void GtkApp::on_page_loaded(WindowEntry* entry) {
  entry->page_loaded = true;
  // A load with no pending show only marks the page.
  if (!entry->show_when_loaded) return;
  entry->show_when_loaded = false;
  gtk_widget_show(entry->window);
  if (entry->focus_when_loaded) {
    entry->focus_when_loaded = false;
    (void)set_focus(entry->label);
  }
}

common::Status GtkApp::hide(const std::string& label) {
  auto* entry = find(label);
  if (entry == nullptr) return no_window(label);
  // Clearing the pending flags keeps a later page load from showing or focusing the window again.
  entry->show_when_loaded = false;
  entry->focus_when_loaded = false;
  gtk_widget_hide(entry->window);
  return {};
}

common::Status GtkApp::unminimize(const std::string& label) {
  auto* entry = find(label);
  if (entry == nullptr) return no_window(label);
  gtk_window_deiconify(GTK_WINDOW(entry->window));
  return {};
}

common::Status GtkApp::minimize(const std::string& label) {
  auto* entry = find(label);
  if (entry == nullptr) return no_window(label);
  gtk_window_iconify(GTK_WINDOW(entry->window));
  return {};
}

common::Status GtkApp::set_focus(const std::string& label) {
  auto* entry = find(label);
  if (entry == nullptr) return no_window(label);
  if (entry->show_when_loaded) {
    // While a show is pending, focus is remembered instead of failing on a window that is not yet
    // visible.
    entry->focus_when_loaded = true;
    return {};
  }
  if (!gtk_widget_get_visible(entry->window)) return common::error("window is hidden");
  GdkWindow* gdk_window = gtk_widget_get_window(entry->window);
  if (gdk_window != nullptr) gdk_window_focus(gdk_window, GDK_CURRENT_TIME);
  gtk_widget_grab_focus(GTK_WIDGET(entry->view));
  return {};
}

common::Result<bool> GtkApp::is_visible(const std::string& label) const {
  auto* entry = find(label);
  if (entry == nullptr) return common::error(fmt::format("window {} not found", label));
  return static_cast<bool>(gtk_widget_get_visible(entry->window));
}

common::Result<bool> GtkApp::hide_until_gone(const std::string& label, std::chrono::milliseconds limit) {
  auto* entry = find(label);
  if (entry == nullptr) return common::error(fmt::format("window {} not found", label));
  entry->show_when_loaded = false;
  entry->focus_when_loaded = false;
  gtk_widget_hide(entry->window);
  // Our unmap has reached the server once the sync returns; the window
  // manager takes its frame down when it hears of it, a little later.
  GdkDisplay* display = gtk_widget_get_display(entry->window);
  // Blocks the UI thread, checking every 5 ms: true once X11 no longer shows the window, false at
  // the deadline. A zero limit still syncs and checks once.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    gdk_display_sync(display);
    if (!x11_window_shows(entry->window)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

common::Status GtkApp::close(const std::string& label) {
  auto* entry = find(label);
  if (entry == nullptr) return no_window(label);
  // A listener can keep the window open, and then nothing is destroyed.
  if (!on_close_requested(entry)) gtk_widget_destroy(entry->window);
  return {};
}

common::Status GtkApp::add_window_listener(const std::string& label, WindowListener listener) {
  return windows_.add_listener(label, std::move(listener));
}

bool GtkApp::on_close_requested(WindowEntry* entry) { return windows_.close_requested(*entry); }

void GtkApp::on_window_destroyed(WindowEntry* entry) {
  std::unique_ptr<WindowEntry> gone = windows_.take_destroyed(entry);
  // An entry that is not registered, or was already taken out, is left alone.
  if (!gone) return;
  // The view goes down with the window; a load it stops must not reach us.
  if (gone->view != nullptr) g_signal_handlers_disconnect_by_data(gone->view, gone.get());
  if (gone->content != nullptr) {
    g_signal_handlers_disconnect_by_data(gone->content, gone.get());
    // The entry's reference to its content is dropped after its handlers are gone.
    g_object_unref(gone->content);
  }
  if (windows_.empty()) {
    // With a warm view the context must stay, because that view uses it.
    if (warm_view_ == nullptr) release_page_context();
    // No code is given, so exit_allowed decides and the code defaults to 0.
    request_exit(std::nullopt);
  }
}

common::Status GtkApp::emit_to(const std::string& label, const std::string& event,
                               const nlohmann::ordered_json& payload) {
  auto* entry = find(label);
  if (entry == nullptr) return no_window(label);
  // Events the page does not listen for are dropped and still count as success.
  if (entry->listened_events.count(event) == 0) return {};
  // The script is run without a callback; its result and errors are not collected.
  webkit_web_view_evaluate_javascript(entry->view, emit_script(event, payload).c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return {};
}

void GtkApp::answer_page(const std::string& label, const std::string& call, bool ok, const std::string& text) {
  auto* entry = find(label);
  // Answers go only to the app's own page, so a view that has gone to another URI gets nothing.
  if (entry == nullptr || !is_our_page(webkit_web_view_get_uri(entry->view))) return;
  webkit_web_view_evaluate_javascript(entry->view, answer_script(call, ok, text).c_str(), -1, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

common::Status GtkApp::create_tray(TrayConfig config) {
  // The app holds one tray icon at a time.
  if (tray_) return common::error("a tray icon already exists");
  auto tray = Tray::create(this, std::move(config));
  if (!tray.ok()) return common::error(tray.error());
  tray_ = std::move(tray.value());
  tray_id_ = tray_->id();
  // has_tray reads these cached values rather than tray_; tray_ itself is changed on the UI thread
  // through post.
  tray_ready_ = true;
  return {};
}

bool GtkApp::has_tray(const std::string& id) const { return tray_ready_ && tray_id_ == id; }

common::Status GtkApp::set_tray_image(const std::string& id, RgbaImage image) {
  if (!has_tray(id)) return common::error(fmt::format("tray icon {} not found", id));
  return post([this, image = std::move(image)]() mutable { tray_->set_image(std::move(image)); });
}

common::Status GtkApp::set_tray_tooltip(const std::string& id, std::string text) {
  if (!has_tray(id)) return common::error(fmt::format("tray icon {} not found", id));
  return post([this, text = std::move(text)] { tray_->set_tooltip(text); });
}

common::Status GtkApp::notify(const std::string& title, const std::string& body) {
  if (!notifier_) return common::error("notifications are off");
  notifier_->show(title, body);
  return {};
}

void GtkApp::open_folder(const std::string& path, std::function<void(common::Status)> done) {
  show_in_file_manager(path, FileManagerView::Folder, std::move(done));
}

void GtkApp::reveal_file(const std::string& path, std::function<void(common::Status)> done) {
  show_in_file_manager(path, FileManagerView::SelectedItem, std::move(done));
}

void GtkApp::exit(int code) {
  auto posted = post([this, code] { request_exit(code); });
  // Once the loop is gone post fails, and the process ends with the code directly.
  if (!posted.ok()) end_process(config_, code);
}

void GtkApp::request_exit(std::optional<int> code) {
  if (!exit_allowed(*this, config_, code)) return;
  // A missing code becomes 0.
  exit_code_ = code.value_or(0);
  g_main_loop_quit(loop_);
}

void GtkApp::start_dragging(WindowEntry* entry) {
  GdkDisplay* display = gtk_widget_get_display(entry->window);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The drag uses button 1 at the pointer's screen position, as if that button had just been
  // pressed there.
  gtk_window_begin_move_drag(GTK_WINDOW(entry->window), 1, x, y, GDK_CURRENT_TIME);
}

void GtkApp::toggle_maximize(WindowEntry* entry) {
  GtkWindow* window = GTK_WINDOW(entry->window);
  // A window that cannot be resized is never maximized or restored.
  if (!gtk_window_get_resizable(window)) return;
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

void GtkApp::handle_page_message(WindowEntry* entry, const nlohmann::json& message, Responder responder) {
  // A message without a kind reads as empty and falls through to "unknown message".
  const std::string kind = message.value("kind", std::string());
  if (kind == "invoke") {
    Invocation invocation;
    invocation.name = message.value("name", std::string());
    // Missing args become an empty object.
    invocation.args = message.contains("args") ? message.at("args") : nlohmann::json::object();
    invocation.window_label = entry->label;
    invocation.responder = std::move(responder);
    // The name is kept aside so the rejection names the command as the page sent it.
    const std::string name = invocation.name;
    // A missing handler, or one that returns false, means the command is not found.
    bool handled = config_.invoke_handler && config_.invoke_handler(invocation);
    if (!handled) invocation.responder.reject(fmt::format("Command {} not found", name));
    return;
  }
  if (kind == "op") {
    const std::string op = message.value("op", std::string());
    // Permissions are checked per operation and per window label.
    if (!config_.context.permissions.allows(op, entry->label)) {
      responder.reject(fmt::format("Command {} not allowed by ACL", op));
      return;
    }
    const nlohmann::json args = message.contains("args") ? message.at("args") : nlohmann::json::object();
    handle_operation(entry, op, args, responder);
    return;
  }
  responder.reject("unknown message");
}

void GtkApp::handle_operation(WindowEntry* entry, const std::string& op, const nlohmann::json& args,
                              Responder& responder) {
  const std::string label = entry->label;
  // Maps a Status to the JSON text "null" or to a rejection with the error text.
  auto answer = [&](const common::Status& status) {
    if (status.ok()) {
      responder.resolve("null");
    } else {
      responder.reject(status.error());
    }
  };
  if (op == ops::kWindowIsVisible) {
    auto visible = is_visible(label);
    if (visible.ok()) {
      // resolve takes JSON text, so the boolean is sent as "true" or "false".
      responder.resolve(visible.value() ? "true" : "false");
    } else {
      responder.reject(visible.error());
    }
  } else if (op == ops::kWindowShow) {
    answer(show(label));
  } else if (op == ops::kWindowSetFocus) {
    answer(set_focus(label));
  } else if (op == ops::kWindowMinimize) {
    answer(minimize(label));
  } else if (op == ops::kWindowClose) {
    // Answer first: the page goes away with its window.
    responder.resolve("null");
    (void)close(label);
  } else if (op == ops::kWindowStartDragging) {
    start_dragging(entry);
    responder.resolve("null");
  } else if (op == ops::kWindowToggleMaximize) {
    toggle_maximize(entry);
    responder.resolve("null");
  } else if (op == ops::kEventListen || op == ops::kEventUnlisten) {
    // The event name must be a string; listened_events is a set, so listening twice has no extra
    // effect and unlistening an unknown name still succeeds.
    if (!args.contains("event") || !args.at("event").is_string()) {
      responder.reject("missing event name");
      return;
    }
    const std::string event = args.at("event").get<std::string>();
    if (op == ops::kEventListen) {
      entry->listened_events.insert(event);
    } else {
      entry->listened_events.erase(event);
    }
    responder.resolve("null");
  } else {
    // Operations this backend does not handle are rejected with the same text as unknown commands.
    responder.reject(fmt::format("Command {} not found", op));
  }
}

}  // namespace framework::gtk

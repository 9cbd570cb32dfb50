/*
 * Puts the application's icon and menu in the system tray: as a StatusNotifierItem over the
 * session bus while a watcher owns its bus name, and as an XEmbed icon when the bus is missing,
 * the watcher vanishes or the host refuses registration. create builds one GTK menu, which both
 * kinds of icon pop up, then watches the watcher's name; registration results switch the XEmbed
 * fallback on or off. Clicks from either icon go through activation, which detects double clicks
 * by GTK's double-click time before calling the configured handler. Image and tooltip changes are
 * stored in the config and passed to whichever icons exist.
 */
#include "framework/gtk/tray.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "common/path_text.h"
#include "framework/gtk/gtk_app.h"
#include "framework/gtk/tray_sni.h"
#include "framework/gtk/tray_xembed.h"
#include "common/log/log.h"
#include "platform/files.h"

namespace framework::gtk {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Owned by the activate signal connection: the destroy notify given with it deletes it, and it
// holds its own copy of the MenuItem.
struct ActivateData {
  Tray* tray;
  MenuItem item;
};

// GLib's monotonic clock in milliseconds, cut to 32 bits, so it wraps after about 49.7 days.
std::uint32_t monotonic_ms() { return static_cast<std::uint32_t>(g_get_monotonic_time() / 1000); }

// 400 stays only if the read leaves ms unset; a non-positive setting becomes 0 rather than a huge
// unsigned value.
std::uint32_t double_click_ms() {
  gint ms = 400;
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &ms, nullptr);
  return ms > 0 ? static_cast<std::uint32_t>(ms) : 0;
}

// X button numbers: 2 is middle, 3 is right, anything else counts as left.
TrayIconEvent::Button button_of(int button) {
  if (button == 2) return TrayIconEvent::Button::Middle;
  if (button == 3) return TrayIconEvent::Button::Right;
  return TrayIconEvent::Button::Left;
}

// /proc/<pid>/comm holds at most 16 bytes.
constexpr std::uintmax_t kMaxCommBytes = 64;

// Keeps the text before the newline; an unreadable file gives an empty name. With "self" it names
// this process.
std::string process_name(const std::string& pid) {
  platform::FileContent comm =
      platform::read_small_file(common::path_from_utf8("/proc/" + pid + "/comm"), kMaxCommBytes);
  if (!comm.ok) return {};
  std::string name = std::move(comm.text);
  if (const auto line_end = name.find('\n'); line_end != std::string::npos) name.resize(line_end);
  return name;
}

}  // namespace

// Example: with identifier app, "app-tray-1234" is removed if 1234 no longer exists or runs under
// another name; "app-tray-12a" is skipped. A failed listing sets error and removes nothing.
void remove_leftover_icon_folders(const std::filesystem::path& runtime_folder, const std::string& identifier) {
  const std::string prefix = identifier + "-tray-";
  const std::string own_name = process_name("self");
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(runtime_folder, error)) {
    const std::string name = common::path_to_utf8(entry.path().filename());
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string pid = name.substr(prefix.size());
    // Nine digits at most keeps std::stol and the cast to pid_t in range.
    if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // Only a folder we made: never a link, nor anything of another user's.
    const std::filesystem::path& folder = entry.path();
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    // An older build of ours still running keeps its images.
    const bool alive = ::kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 || errno == EPERM;
    // Signal 0 only probes: success, or EPERM for another user's process, means the pid exists; a
    // reused pid held by a program with another name does not keep the folder.
    if (alive && process_name(pid) == own_name) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

// An invalid image fails before anything is built; the StatusNotifierItem registers only when the
// watcher's name appears.
common::Result<std::unique_ptr<Tray>> Tray::create(GtkApp* app, TrayConfig config) {
  if (!config.image.valid()) return common::error("托盘图标图像无效");
  std::unique_ptr<Tray> tray(new Tray());
  tray->app_ = app;
  tray->config_ = std::move(config);
  tray->build_menu();
  tray->watch_for_watcher();
  return tray;
}

// Unwatching first stops bus callbacks from reaching this tray while its icons are torn down; the
// icons go before the bus and menu they were given.
Tray::~Tray() {
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  item_.reset();
  xembed_.reset();
  if (bus_ != nullptr) g_object_unref(bus_);
  if (menu_ != nullptr) g_object_unref(menu_);
}

void Tray::build_menu() {
  menu_ = gtk_menu_new();
  // Sinking the floating reference gives the tray ownership of a menu never packed into a window;
  // the destructor drops it.
  g_object_ref_sink(menu_);
  for (const auto& item : config_.menu) {
    GtkWidget* widget = nullptr;
    switch (item.kind()) {
      case MenuItemKind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuItemKind::Check:
        widget = gtk_check_menu_item_new_with_label(item.text().c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked() ? TRUE : FALSE);
        break;
      case MenuItemKind::Text:
        widget = gtk_menu_item_new_with_label(item.text().c_str());
        break;
    }
    if (item.kind() != MenuItemKind::Separator) {
      gtk_widget_set_sensitive(widget, item.enabled() ? TRUE : FALSE);
      // G_CONNECT_AFTER runs after the default handler, so a check item has already toggled when
      // item_activated reads its state.
      g_signal_connect_data(
          widget, "activate",
          G_CALLBACK(+[](GtkWidget* source, gpointer user) {
            auto* activate = static_cast<ActivateData*>(user);
            activate->tray->item_activated(activate->item, source);
          }),
          new ActivateData{this, item}, +[](gpointer user, GClosure*) { delete static_cast<ActivateData*>(user); },
          G_CONNECT_AFTER);
      // Text changes may come from any thread; the label changes on the UI thread.
      MenuItem handle = item;
      GtkApp* app = app_;
      handle.on_change([app, widget, handle] {
        (void)app->post([widget, handle] { gtk_menu_item_set_label(GTK_MENU_ITEM(widget), handle.text().c_str()); });
      });
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
  }
  gtk_widget_show_all(menu_);
}

void Tray::watch_for_watcher() {
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // Without a bus no StatusNotifierItem is built and the tray goes straight to XEmbed.
  if (bus_ == nullptr) {
    common::log_warn("ravlo", fmt::format("会话总线不可用，托盘改用 XEmbed：{}", error != nullptr ? error->message : "?"));
    if (error != nullptr) g_error_free(error);
    use_xembed(true);
    return;
  }
  StatusNotifierItem::Handlers handlers;
  // Primary activation reports a left click with kind 1, secondary a middle click with kind 2,
  // timed by the monotonic clock.
  handlers.activate = [this](StatusNotifierItem::Activation activation) {
    const bool primary = activation == StatusNotifierItem::Activation::Primary;
    this->activation(primary ? 1 : 2, primary ? TrayIconEvent::Button::Left : TrayIconEvent::Button::Middle,
                     monotonic_ms());
  };
  handlers.context_menu = [this](int x, int y) { popup_menu_at(x, y); };
  // A refusal turns XEmbed on; a later acceptance removes it again.
  handlers.registered = [this](bool registered, const std::string& error_text) {
    if (!registered) common::log_warn("ravlo", fmt::format("托盘宿主拒绝了图标，改用 XEmbed：{}", error_text));
    use_xembed(!registered);
  };
  item_ = std::make_unique<StatusNotifierItem>(bus_, app_->config().context.identifier, menu_, config_.image,
                                               config_.tooltip, std::move(handlers));
  // GLib calls either the appeared or the vanished callback soon after watching starts, so one of
  // the two icons always gets set up; `this` must outlive the watch.
  watch_ = g_bus_watch_name_on_connection(
      bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<Tray*>(self)->item_->register_with_watcher();
      },
      +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<Tray*>(self)->use_xembed(true); }, this,
      nullptr);
}

// Repeated calls are harmless: turning on keeps an existing icon, turning off deletes it.
void Tray::use_xembed(bool on) {
  if (!on) {
    xembed_.reset();
    return;
  }
  if (xembed_) return;
  XEmbedIcon::Handlers handlers;
  // Presses pass the raw X button, so a right press also counts as an activation; the menu opens
  // only on release of button 3.
  handlers.pressed = [this](int button, std::uint32_t time_ms) { activation(button, button_of(button), time_ms); };
  handlers.released = [this](int button, GdkEvent* event) {
    if (button == 3) popup_menu(event);
  };
  xembed_ = std::make_unique<XEmbedIcon>(config_.image, config_.tooltip, std::move(handlers));
}

// clicks_ is updated before the handler check, so double-click pairing stays right even without a
// handler.
void Tray::activation(int kind, TrayIconEvent::Button button, std::uint32_t time_ms) {
  const bool doubled = clicks_.activate(kind, time_ms, double_click_ms());
  if (!config_.on_icon_event) return;
  config_.on_icon_event(TrayIconEvent{TrayIconEvent::Kind::Click, button});
  if (doubled) config_.on_icon_event(TrayIconEvent{TrayIconEvent::Kind::DoubleClick, button});
}

void Tray::popup_menu(GdkEvent* trigger) { gtk_menu_popup_at_pointer(GTK_MENU(menu_), trigger); }

void Tray::popup_menu_at(int x, int y) {
  // The host asks by a method call, not by an input event: make one, so GTK
  // knows which pointer grabs the menu.
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  GdkWindow* root = gdk_get_default_root_window();
  // Zero or negative on both axes means no position was given; the pointer's current position is
  // used instead.
  if (x <= 0 && y <= 0) gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
  // The event holds its own reference to the root window, released by gdk_event_free.
  event->button.window = GDK_WINDOW(g_object_ref(root));
  event->button.time = GDK_CURRENT_TIME;
  event->button.button = 3;
  event->button.x = event->button.x_root = x;
  event->button.y = event->button.y_root = y;
  gdk_event_set_device(event, pointer);
  // A 1 by 1 rectangle with north-west gravities puts the menu's top-left corner at the point.
  const GdkRectangle rect{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu_), root, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, event);
  gdk_event_free(event);
}

// An invalid image keeps the current one; a valid one goes to whichever icons exist.
void Tray::set_image(RgbaImage image) {
  if (!image.valid()) return;
  config_.image = std::move(image);
  if (item_) item_->set_image(config_.image);
  if (xembed_) xembed_->set_image(config_.image);
}

void Tray::set_tooltip(const std::string& text) {
  config_.tooltip = text;
  if (item_) item_->set_tooltip(text);
  if (xembed_) xembed_->set_tooltip(text);
}

// For a check item, the widget's already toggled state is copied into the item through a handle
// copy before the menu handler gets its id.
void Tray::item_activated(const MenuItem& item, GtkWidget* widget) {
  if (item.kind() == MenuItemKind::Check) {
    MenuItem handle = item;
    handle.set_checked(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)) != FALSE);
  }
  if (config_.on_menu_event) config_.on_menu_event(item.id());
}

}  // namespace framework::gtk

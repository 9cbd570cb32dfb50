// The tray icon: a StatusNotifierItem while a StatusNotifierWatcher runs on
// the session bus, an XEmbed system-tray icon otherwise; it follows the
// watcher as it comes and goes. One GTK menu serves both: exported over
// dbusmenu, and popped up by ourselves on the right button.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "common/result.h"
#include "framework/tray.h"

namespace framework::gtk {

class GtkApp;
class StatusNotifierItem;
class XEmbedIcon;

class Tray {
 public:
  static common::Result<std::unique_ptr<Tray>> create(GtkApp* app, TrayConfig config);
  ~Tray();

  const std::string& id() const { return config_.id; }
  void set_image(RgbaImage image);            // UI thread
  void set_tooltip(const std::string& text);  // UI thread

 private:
  Tray() = default;
  void build_menu();
  void watch_for_watcher();
  void use_xembed(bool on);
  void activation(int kind, TrayIconEvent::Button button, std::uint32_t time_ms);
  void popup_menu(GdkEvent* trigger);
  void popup_menu_at(int x, int y);
  void item_activated(const MenuItem& item, GtkWidget* widget);

  GtkApp* app_ = nullptr;
  TrayConfig config_;
  GtkWidget* menu_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint watch_ = 0;
  std::unique_ptr<StatusNotifierItem> item_;
  std::unique_ptr<XEmbedIcon> xembed_;
  DoubleClickDetector clicks_;
};

// Earlier versions kept the tray's images in `<identifier>-tray-<pid>` in the
// runtime folder and could not remove it at exit. Removes those whose
// process no longer runs this program; only real folders this user owns.
void remove_leftover_icon_folders(const std::filesystem::path& runtime_folder, const std::string& identifier);

}  // namespace framework::gtk

/*
 * Shows the tray icon through an Ayatana AppIndicator, which loads images by name from a folder
 * named after the program's identifier and the process id. create writes the first image there,
 * builds a GTK menu from the config's items, and hands both to the indicator. Each image becomes a
 * PNG file named by a hash of its size and pixels, so an image shown before reuses its file. The
 * destructor releases the indicator and the menu, then deletes the folder with every file in it.
 */
#include "framework/gtk/tray_indicator.h"

#include <unistd.h>

#include <fmt/format.h>
#include <libayatana-appindicator/app-indicator.h>

#include "framework/gtk/gtk_app.h"
#include "framework/single_instance.h"

namespace framework::gtk {
namespace {

std::uint64_t content_hash(const RgbaImage& image) {
  std::uint64_t hash = 1469598103934665603ull;
  auto mix = [&](std::uint8_t byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  // Width and height are mixed in first, one byte per shift and low byte first, so images with
  // equal pixel bytes but swapped sizes still hash apart. For width 16 the bytes mixed are 0x10,
  // 0, 0, 0.
  for (int shift = 0; shift < 32; shift += 8) {
    mix(static_cast<std::uint8_t>(image.width >> shift));
    mix(static_cast<std::uint8_t>(image.height >> shift));
  }
  for (auto byte : image.pixels) mix(byte);
  return hash;
}

struct ActivateData {
  Tray* tray;
  MenuItem item;
};

}  // namespace

common::Result<std::unique_ptr<Tray>> Tray::create(GtkApp* app, TrayConfig config) {
  // From here the unique_ptr owns the tray, so every early error return below runs the destructor.
  // That deletes the icon folder and drops whatever menu or indicator was made so far.
  std::unique_ptr<Tray> tray(new Tray());
  tray->app_ = app;
  tray->config_ = std::move(config);
  tray->icon_folder_ = SingleInstance::default_folder() / fmt::format("{}-tray-{}", app->config().context.identifier,
                                                                      static_cast<long>(::getpid()));
  std::error_code error;
  std::filesystem::create_directories(tray->icon_folder_, error);
  if (error) return common::error(fmt::format("托盘图标目录创建失败：{}", error.message()));

  auto icon = tray->icon_name_for(tray->config_.image);
  if (!icon.ok()) return common::error(icon.error());
  tray->current_icon_ = icon.value();

  GtkWidget* secondary = nullptr;
  tray->menu_ = gtk_menu_new();
  g_object_ref_sink(tray->menu_);
  for (const auto& item : tray->config_.menu) {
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
      auto* data = new ActivateData{tray.get(), item};
      // G_CONNECT_AFTER runs this handler after GTK's own, so a check item's widget is already
      // toggled when item_activated reads it. The destroy notify deletes the ActivateData when the
      // handler goes away.
      g_signal_connect_data(
          widget, "activate",
          G_CALLBACK(+[](GtkWidget* source, gpointer user) {
            auto* activate = static_cast<ActivateData*>(user);
            activate->tray->item_activated(activate->item, source);
          }),
          data, +[](gpointer user, GClosure*) { delete static_cast<ActivateData*>(user); }, G_CONNECT_AFTER);
      // Text changes may come from any thread; the label changes on the UI thread.
      MenuItem handle = item;
      handle.on_change([app, widget, handle] {
        (void)app->post([widget, handle] { gtk_menu_item_set_label(GTK_MENU_ITEM(widget), handle.text().c_str()); });
      });
    }
    // An empty id never matches. If several items carry the configured id, the last one appended
    // becomes the secondary target.
    if (!item.id().empty() && item.id() == tray->config_.secondary_activate_item) secondary = widget;
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), widget);
  }
  gtk_widget_show_all(tray->menu_);

  const std::string indicator_id = app->config().context.identifier;
  tray->indicator_ = app_indicator_new_with_path(indicator_id.c_str(), tray->current_icon_.c_str(),
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                 tray->icon_folder_.c_str());
  if (tray->indicator_ == nullptr) return common::error("托盘图标创建失败");
  app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
  if (secondary != nullptr) app_indicator_set_secondary_activate_target(tray->indicator_, secondary);
  app_indicator_set_title(tray->indicator_, tray->config_.tooltip.c_str());
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

Tray::~Tray() {
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (menu_ != nullptr) g_object_unref(menu_);
  std::error_code ignored;
  std::filesystem::remove_all(icon_folder_, ignored);
}

// Returns the name without its extension: "tray-" plus the hash as 16 zero-padded hex digits.
// written_icons_ remembers the names already saved, so a repeated image returns before a pixbuf is
// made, and each file is written once. A failed save is not recorded, so a later call tries again.
common::Result<std::string> Tray::icon_name_for(const RgbaImage& image) {
  if (!image.valid()) return common::error("托盘图标图像无效");
  const std::string name = fmt::format("tray-{:016x}", content_hash(image));
  if (written_icons_.count(name) != 0) return name;
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                               image.width * 4, nullptr, nullptr);
  GError* error = nullptr;
  const auto path = icon_folder_ / (name + ".png");
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr) != FALSE;
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error != nullptr ? error->message : "?";
    if (error != nullptr) g_error_free(error);
    return common::error(fmt::format("托盘图标写入失败：{}", text));
  }
  written_icons_[name] = true;
  return name;
}

void Tray::set_image(RgbaImage image) {
  auto name = icon_name_for(image);
  // An invalid or unwritable image leaves the old icon showing. An image that maps to the current
  // name makes no call to the indicator.
  if (!name.ok() || name.value() == current_icon_) return;
  current_icon_ = name.value();
  app_indicator_set_icon_full(indicator_, current_icon_.c_str(), config_.tooltip.c_str());
}

void Tray::set_tooltip(const std::string& text) {
  // Kept in config_ so that set_image passes the current text to the indicator along with the
  // icon.
  config_.tooltip = text;
  app_indicator_set_title(indicator_, text.c_str());
}

void Tray::item_activated(const MenuItem& item, GtkWidget* widget) {
  // Hands the state GTK has already toggled to the item's set_checked.
  if (item.kind() == MenuItemKind::Check) {
    MenuItem handle = item;
    handle.set_checked(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)) != FALSE);
  }
  // Reached for every item except separators, which get no handler. The callback receives only the
  // item's id.
  if (config_.on_menu_event) config_.on_menu_event(item.id());
}

}  // namespace framework::gtk

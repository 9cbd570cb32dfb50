// The tray icon as an Ayatana AppIndicator (StatusNotifierItem). Images are
// written as PNG files into a private folder and named by their content.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "common/result.h"
#include "framework/tray.h"

typedef struct _AppIndicator AppIndicator;

namespace framework::gtk {

class GtkApp;

class Tray {
 public:
  static common::Result<std::unique_ptr<Tray>> create(GtkApp* app, TrayConfig config);
  ~Tray();

  const std::string& id() const { return config_.id; }
  void set_image(RgbaImage image);  // UI thread
  void set_tooltip(const std::string& text);  // UI thread

 private:
  Tray() = default;
  common::Result<std::string> icon_name_for(const RgbaImage& image);
  void item_activated(const MenuItem& item, GtkWidget* widget);

  GtkApp* app_ = nullptr;
  TrayConfig config_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::filesystem::path icon_folder_;
  std::map<std::string, bool> written_icons_;
  std::string current_icon_;
};

}  // namespace framework::gtk

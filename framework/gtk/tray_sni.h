// The tray icon as a StatusNotifierItem on the session bus, its menu exported
// over dbusmenu. Images travel as pixmaps, so nothing is written to disk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "framework/image.h"

typedef struct _DbusmenuServer DbusmenuServer;

namespace framework::gtk {

// The pixel layout of StatusNotifierItem pixmaps: ARGB32 in network byte order.
std::vector<std::uint8_t> argb32_big_endian(const RgbaImage& image);

class StatusNotifierItem {
 public:
  enum class Activation { Primary, Secondary };
  struct Handlers {
    std::function<void(Activation)> activate;
    std::function<void(int x, int y)> context_menu;
    // Whether the watcher took the item after `register_with_watcher`.
    std::function<void(bool registered, const std::string& error)> registered;
  };

  // Exports the item and the menu on `bus` (UI thread).
  StatusNotifierItem(GDBusConnection* bus, const std::string& id, GtkWidget* menu, const RgbaImage& image,
                     const std::string& tooltip, Handlers handlers);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Asks the watcher that just appeared to show the item.
  void register_with_watcher();
  void set_image(const RgbaImage& image);
  void set_tooltip(const std::string& text);

 private:
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer self);
  GVariant* property(const std::string& name) const;
  void emit(const char* signal, GVariant* parameters);

  GDBusConnection* bus_ = nullptr;
  std::string id_;
  std::string bus_name_;
  Handlers handlers_;
  std::vector<std::uint8_t> pixels_;  // big-endian ARGB32
  int width_ = 0;
  int height_ = 0;
  std::string tooltip_;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint name_owner_ = 0;
  DbusmenuServer* menu_server_ = nullptr;
  GCancellable* cancellable_ = nullptr;
};

}  // namespace framework::gtk

// The tray icon in an XEmbed system tray (the older protocol, for desktops
// without a StatusNotifierWatcher), through GTK's status icon. Images are
// handed over as pixbufs.
//
// A tray that crashes may take the icon's window down with its own; GTK never
// makes that window again. So an icon whose window was destroyed is dropped
// and made anew, with what it shows now, and docks in the next tray.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "framework/image.h"

namespace framework::gtk {

class XEmbedIcon {
 public:
  struct Handlers {
    // A button went down (not the synthesised double and triple presses).
    std::function<void(int button, std::uint32_t time_ms)> pressed;
    std::function<void(int button, GdkEvent* event)> released;
  };

  XEmbedIcon(const RgbaImage& image, const std::string& tooltip, Handlers handlers);
  ~XEmbedIcon();
  XEmbedIcon(const XEmbedIcon&) = delete;
  XEmbedIcon& operator=(const XEmbedIcon&) = delete;

  void set_image(const RgbaImage& image);
  void set_tooltip(const std::string& text);

 private:
  void make_icon();
  void drop_icon();
  void embedding_changed();
  void remake_soon();

  Handlers handlers_;
  GdkPixbuf* pixbuf_ = nullptr;  // what the icon shows now
  std::string tooltip_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* widget_ = nullptr;  // the icon's window in the tray
  guint remake_source_ = 0;
};

}  // namespace framework::gtk

// The tray icon in an XEmbed system tray (the older protocol, for desktops
// without a StatusNotifierWatcher), through GTK's status icon. Images are
// handed over as pixbufs.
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
  Handlers handlers_;
  GtkStatusIcon* icon_ = nullptr;
};

}  // namespace framework::gtk

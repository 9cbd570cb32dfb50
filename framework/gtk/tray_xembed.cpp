#include "framework/gtk/tray_xembed.h"

// GtkStatusIcon is deprecated, yet it is GTK's only XEmbed tray icon.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace framework::gtk {
namespace {

GdkPixbuf* to_pixbuf(const RgbaImage& image) {
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

XEmbedIcon::XEmbedIcon(const RgbaImage& image, const std::string& tooltip, Handlers handlers)
    : handlers_(std::move(handlers)) {
  GdkPixbuf* pixbuf = to_pixbuf(image);
  icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  set_tooltip(tooltip);
  g_signal_connect(icon_, "button-press-event",
                   G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer self) -> gboolean {
                     auto* icon = static_cast<XEmbedIcon*>(self);
                     if (event->type == GDK_BUTTON_PRESS && icon->handlers_.pressed) {
                       icon->handlers_.pressed(static_cast<int>(event->button), event->time);
                     }
                     return TRUE;  // no built-in activate or popup-menu
                   }),
                   this);
  g_signal_connect(icon_, "button-release-event",
                   G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer self) -> gboolean {
                     auto* icon = static_cast<XEmbedIcon*>(self);
                     if (icon->handlers_.released) {
                       icon->handlers_.released(static_cast<int>(event->button), reinterpret_cast<GdkEvent*>(event));
                     }
                     return TRUE;
                   }),
                   this);
}

XEmbedIcon::~XEmbedIcon() {
  g_signal_handlers_disconnect_by_data(icon_, this);
  gtk_status_icon_set_visible(icon_, FALSE);
  g_object_unref(icon_);
}

void XEmbedIcon::set_image(const RgbaImage& image) {
  GdkPixbuf* pixbuf = to_pixbuf(image);
  gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
  g_object_unref(pixbuf);
}

void XEmbedIcon::set_tooltip(const std::string& text) {
  gtk_status_icon_set_tooltip_text(icon_, text.c_str());
  // The title names the icon's window, where tray managers and tests read it.
  gtk_status_icon_set_title(icon_, text.c_str());
}

}  // namespace framework::gtk

#pragma GCC diagnostic pop

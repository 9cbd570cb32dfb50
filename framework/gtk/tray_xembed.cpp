#include "framework/gtk/tray_xembed.h"

#include <gdk/gdkx.h>

#include "common/log/log.h"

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

// The status icon's own window widget, the one docked in the tray (realised
// by then).
GtkWidget* docked_widget(GtkStatusIcon* icon) {
  const guint32 xid = gtk_status_icon_get_x11_window_id(icon);
  GdkWindow* window = gdk_x11_window_lookup_for_display(gdk_display_get_default(), xid);
  gpointer widget = nullptr;
  if (window != nullptr) gdk_window_get_user_data(window, &widget);
  return widget != nullptr && GTK_IS_WIDGET(widget) ? GTK_WIDGET(widget) : nullptr;
}

}  // namespace

XEmbedIcon::XEmbedIcon(const RgbaImage& image, const std::string& tooltip, Handlers handlers)
    : handlers_(std::move(handlers)), pixbuf_(to_pixbuf(image)), tooltip_(tooltip) {
  make_icon();
}

XEmbedIcon::~XEmbedIcon() {
  if (remake_source_ != 0) g_source_remove(remake_source_);
  drop_icon();
  g_object_unref(pixbuf_);
}

void XEmbedIcon::make_icon() {
  icon_ = gtk_status_icon_new_from_pixbuf(pixbuf_);
  set_tooltip(tooltip_);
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
  g_signal_connect(icon_, "notify::embedded", G_CALLBACK(+[](GtkStatusIcon*, GParamSpec*, gpointer self) {
                     static_cast<XEmbedIcon*>(self)->embedding_changed();
                   }),
                   this);
}

void XEmbedIcon::drop_icon() {
  g_signal_handlers_disconnect_by_data(icon_, this);
  if (widget_ != nullptr) g_signal_handlers_disconnect_by_data(widget_, this);
  widget_ = nullptr;  // goes with the status icon
  gtk_status_icon_set_visible(icon_, FALSE);
  g_object_unref(icon_);
  icon_ = nullptr;
}

void XEmbedIcon::embedding_changed() {
  // A tray that quits hands the window back and GTK docks it in the next one
  // itself; a tray that crashes may take the window down with its own. GTK
  // would then destroy and free the widget while the status icon still
  // points at it, and never dock again: the widget stays until the status
  // icon is dropped, and a new status icon takes its place.
  if (widget_ != nullptr || !gtk_status_icon_is_embedded(icon_)) return;
  widget_ = docked_widget(icon_);
  if (widget_ == nullptr) return;
  g_signal_connect(widget_, "destroy-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<XEmbedIcon*>(self)->remake_soon();
                     return TRUE;
                   }),
                   this);
}

void XEmbedIcon::remake_soon() {
  if (remake_source_ != 0) return;
  // Not from inside the icon's own signal, yet before the next event: a new
  // tray's call must not reach the old icon, whose window may be gone.
  remake_source_ = g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer self) -> gboolean {
        auto* icon = static_cast<XEmbedIcon*>(self);
        icon->remake_source_ = 0;
        icon->drop_icon();
        icon->make_icon();
        common::log_info("ravlo", "系统托盘退出时带走了托盘图标的窗口：已重新创建图标，系统托盘再次出现时显示在其中");
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void XEmbedIcon::set_image(const RgbaImage& image) {
  g_object_unref(pixbuf_);
  pixbuf_ = to_pixbuf(image);
  gtk_status_icon_set_from_pixbuf(icon_, pixbuf_);
}

void XEmbedIcon::set_tooltip(const std::string& text) {
  tooltip_ = text;
  gtk_status_icon_set_tooltip_text(icon_, text.c_str());
  // The title names the icon's window, where tray managers and tests read it.
  gtk_status_icon_set_title(icon_, text.c_str());
}

}  // namespace framework::gtk

#pragma GCC diagnostic pop

/*
 * Hands GTK the context's valid window icons as its default icon list, or its valid default icon
 * when none of those is valid. Each image becomes a pixbuf over its own copy of the pixels.
 */
#include "framework/gtk/window_icon.h"

#include <gtk/gtk.h>

#include <vector>

namespace framework::gtk {
namespace {

// A pixbuf owning a copy of the pixels (the image may go away first).
GdkPixbuf* pixbuf_of(const RgbaImage& image) {
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
  // The pixbuf keeps its own reference to the bytes, so dropping ours here leaves the pixels alive
  // for it.
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

void set_default_window_icons(const AppContext& context) {
  std::vector<const RgbaImage*> images;
  for (const RgbaImage& image : context.window_icons) {
    if (image.valid()) images.push_back(&image);
  }
  if (images.empty() && context.default_icon && context.default_icon->valid()) images.push_back(&*context.default_icon);
  if (images.empty()) return;
  GList* list = nullptr;
  for (const RgbaImage* image : images) list = g_list_append(list, pixbuf_of(*image));
  gtk_window_set_default_icon_list(list);
  g_list_free_full(list, g_object_unref);
}

}  // namespace framework::gtk

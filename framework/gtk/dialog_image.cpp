// Folder dialog and PNG decoding.
#include <fmt/format.h>

#include "framework/gtk/gtk_app.h"

namespace framework {

common::Result<RgbaImage> decode_png(std::span<const std::uint8_t> data) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return common::error("no PNG loader");
  GError* error = nullptr;
  // The whole buffer is written in one call; an empty span still reaches close, which reports the
  // failure.
  bool ok = gdk_pixbuf_loader_write(loader, data.data(), data.size(), &error) != FALSE;
  // Close runs even after a failed write so the loader is finished, but it only gets &error when
  // the write succeeded, so a GError already set is never set twice. ok ends true only when both
  // steps succeed.
  ok = (gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) != FALSE) && ok;
  if (!ok) {
    std::string text = error != nullptr ? error->message : "invalid PNG data";
    if (error != nullptr) g_error_free(error);
    g_object_unref(loader);
    return common::error(text);
  }
  // The pixbuf belongs to the loader: it is not released on its own and stays valid until the
  // loader is unreffed.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  RgbaImage image;
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) != FALSE;
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // Only 8-bit samples with at least three channels are converted; the first three bytes of each
  // pixel are copied as red, green and blue.
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3) {
    g_object_unref(loader);
    return common::error("unsupported PNG pixel format");
  }
  // The output is packed RGBA with four bytes per pixel and no row padding, so a 3 by 2 image
  // needs 24 bytes.
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Source rows may be padded, so each row starts at y times the stride: for a 3-pixel RGB row
      // with stride 12, pixel (2,1) starts at byte 12 + 6 = 18.
      const guchar* in = pixels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * channels;
      std::uint8_t* out = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      // Images without alpha become fully opaque.
      out[3] = alpha ? in[3] : 255;
    }
  }
  g_object_unref(loader);
  return image;
}

namespace gtk {

common::Result<std::optional<std::string>> GtkApp::pick_folder(const std::string& title, const std::string& start_dir,
                                                               const std::string& owner_label) {
  // Waiting for the answer on the UI thread would stop the very loop that must deliver it.
  if (on_ui_thread()) return common::error("the folder dialog cannot wait on the UI thread");
  using Answer = std::optional<std::string>;
  auto [tx, rx] = common::make_oneshot<Answer>();
  auto posted = post([this, title, start_dir, owner_label, tx = std::move(tx)]() mutable {
    WindowEntry* owner = find(owner_label);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), owner != nullptr ? GTK_WINDOW(owner->window) : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (!start_dir.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_dir.c_str());
    // The C signal can only carry a raw pointer, so the sender is moved to the heap and owned
    // again by the response handler.
    auto* sender = new common::Sender<Answer>(std::move(tx));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* self, gint response, gpointer user) {
                       std::unique_ptr<common::Sender<Answer>> reply(static_cast<common::Sender<Answer>*>(user));
                       Answer answer;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self));
                         if (path != nullptr) {
                           answer = std::string(path);
                           g_free(path);
                         }
                       }
                       reply->send(std::move(answer));
                       // The dialog is released after its answer is sent.
                       g_object_unref(self);
                     }),
                     sender);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  if (!posted.ok()) return common::error(posted.error());
  Answer answer;
  // Cancel yields an empty optional that is returned as success; only a status other than Value is
  // an error.
  if (rx.recv(answer) != common::RecvStatus::Value) return common::error("the folder dialog went away");
  return answer;
}

}  // namespace gtk
}  // namespace framework

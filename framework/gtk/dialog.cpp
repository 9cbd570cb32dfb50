// The folder dialog.
#include <fmt/format.h>

#include "framework/gtk/gtk_app.h"

namespace framework {

namespace gtk {

common::Result<std::optional<std::string>> GtkApp::pick_folder(const std::string& title, const std::string& start_dir,
                                                               const std::string& owner_label) {
  // The caller blocks in rx.recv until the dialog's response handler runs on the UI thread, so
  // waiting on that thread would never return.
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
    // The sender goes on the heap because the C signal handler can only carry a raw pointer; the
    // response handler takes it back into a unique_ptr and frees it.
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
                       // The dialog is released once its answer is sent; nothing else holds on to
                       // it.
                       g_object_unref(self);
                     }),
                     sender);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  if (!posted.ok()) return common::error(posted.error());
  Answer answer;
  // A cancelled dialog still sends a value, an empty optional, which is returned as success with
  // no path; only a status other than Value becomes an error.
  if (rx.recv(answer) != common::RecvStatus::Value) return common::error("the folder dialog went away");
  return answer;
}

}  // namespace gtk
}  // namespace framework

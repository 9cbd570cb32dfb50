/*
 * Opens a folder, or the folder holding a chosen item, in the desktop's file manager.
 * show_in_file_manager packs the path, view and callback into a heap Request, hands it through an
 * asynchronous D-Bus call to on_reply, and on_reply takes ownership back and frees it. If there is
 * no session bus or the call fails, launch_default_handler opens the folder with the system's
 * default handler, launched with the user's environment. finish reports the outcome to the
 * callback when one is set.
 */
#include "framework/gtk/file_manager.h"

#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "common/path_text.h"
#include "platform/platform.h"

namespace framework::gtk {
namespace {

// A file manager that is activated on demand may take a while to come up.
constexpr int kFileManagerCallTimeoutMs = 10000;

struct Request {
  std::string path;
  FileManagerView view = FileManagerView::Folder;
  std::function<void(common::Status)> done;
};

std::string uri_of(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  // A null URI becomes an empty string; g_free accepts null, so the free is unconditional.
  std::string text = uri != nullptr ? uri : "";
  g_free(uri);
  return text;
}

void finish(Request& request, common::Status status) {
  if (request.done) request.done(std::move(status));
}

// Programs started for the user get the user's environment, not the
// settings this process made for itself.
GAppLaunchContext* user_launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const auto& variable : platform::user_values_of_own_variables()) {
    // A variable with a user value is set for the child process; one without is removed, so the
    // process's own setting does not leak into it.
    if (variable.value) {
      g_app_launch_context_setenv(context, variable.name.c_str(), variable.value->c_str());
    } else {
      g_app_launch_context_unsetenv(context, variable.name.c_str());
    }
  }
  return context;
}

void launch_default_handler(Request& request) {
  std::string folder = request.path;
  // For a selected item the default handler gets its parent folder: "/tmp/a/b.txt" opens "/tmp/a".
  if (request.view == FileManagerView::SelectedItem) folder = common::path_to_utf8(common::path_from_utf8(request.path).parent_path());
  GAppLaunchContext* context = user_launch_context();
  GError* error = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(uri_of(folder).c_str(), context, &error) != FALSE;
  g_object_unref(context);
  if (launched) {
    finish(request, {});
    return;
  }
  // If GLib reports a failure without a GError, the status text is "?".
  const std::string text = error != nullptr ? error->message : "?";
  if (error != nullptr) g_error_free(error);
  finish(request, common::error(text));
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the Request released in show_in_file_manager, so it is freed on every path out of
  // this callback.
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  // The error is not collected: any failure, including a timeout, simply falls back to the default
  // handler.
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply != nullptr) {
    g_variant_unref(reply);
    finish(*request, {});
    return;
  }
  // No file manager service (or it failed): the default handler instead.
  launch_default_handler(*request);
}

}  // namespace

void show_in_file_manager(const std::string& path, FileManagerView view, std::function<void(common::Status)> done) {
  auto request = std::make_unique<Request>(Request{path, view, std::move(done)});
  // Without a session bus the fallback runs at once, so done still gets an answer.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    launch_default_handler(*request);
    return;
  }
  const std::string uri = uri_of(path);
  // The ^as format reads a null-terminated string array; g_variant_new copies the strings, so uri
  // only has to live through this call.
  const char* uris[] = {uri.c_str(), nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1",
                         view == FileManagerView::SelectedItem ? "ShowItems" : "ShowFolders",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerCallTimeoutMs,
                         nullptr, on_reply, request.release());
  g_object_unref(bus);
}

}  // namespace framework::gtk

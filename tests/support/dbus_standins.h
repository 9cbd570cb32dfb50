// Stand-ins for the desktop's D-Bus services on the private test bus: a tray
// host (org.kde.StatusNotifierWatcher) that reads and clicks the program's
// tray item and its menu (com.canonical.dbusmenu), a notification service
// (org.freedesktop.Notifications) that records what it is shown, and a file
// manager (org.freedesktop.FileManager1) that records what it is asked to show.
// Header-only; tests link gio-2.0.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

// Runs the default main context until `done` holds or the time is up.
// Runs what is due on the default main context: our services' calls.
inline void pump_pending() {
  // Iterates without blocking until nothing is left to dispatch, so the services' method calls and
  // name-acquired callbacks are handled only inside this loop.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Checks `done` first, so it returns true at once if that already holds. Otherwise it pumps,
// sleeps 10 ms and tries again, and returns false only once the deadline has passed with `done`
// still false.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pump_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class BusService {
 public:
  BusService(const char* bus_name, const char* path, const char* xml) {
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {&BusService::on_call, &BusService::on_get_property, nullptr, {}};
    // The object is registered before the name is requested, so a client that sees the name appear
    // finds the object already there. `this` is the user data each callback casts back.
    registration_ = g_dbus_connection_register_object(connection_, path, node_->interfaces[0], &vtable, this,
                                                      nullptr, nullptr);
    // owned_ turns true only when on_acquired runs, which needs the main context to be pumped.
    owner_ = g_bus_own_name_on_connection(connection_, bus_name, G_BUS_NAME_OWNER_FLAGS_NONE,
                                          &BusService::on_acquired, nullptr, this, nullptr);
  }
  // Teardown runs in reverse order of the constructor: name, object, node, connection.
  virtual ~BusService() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_node_info_unref(node_);
    g_object_unref(connection_);
  }
  bool owned() const { return owned_; }
  GDBusConnection* connection() const { return connection_; }

 protected:
  // Returns the reply tuple, or nullptr for a method without out arguments; the result becomes the
  // reply of the invocation.
  virtual GVariant* call(const std::string& sender, const std::string& method, GVariant* parameters) = 0;
  virtual GVariant* property(const std::string& name) = 0;

 private:
  static void on_acquired(GDBusConnection*, const gchar*, gpointer self) { static_cast<BusService*>(self)->owned_ = true; }
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    GVariant* result = static_cast<BusService*>(self)->call(sender, method, parameters);
    // A nullptr result sends an empty reply.
    g_dbus_method_invocation_return_value(invocation, result);
  }
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer self) {
    return static_cast<BusService*>(self)->property(name);
  }

  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
};

// The tray host's watcher: remembers every item that registers.
class TrayHost final : public BusService {
 public:
  TrayHost()
      : BusService("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface></node>)") {}

  struct Item {
    std::string bus_name;
    std::string path;
  };
  // Every registration in arrival order, duplicates included.
  std::vector<Item> items;

  // Reads a property of the registered item.
  GVariant* item_property(const Item& item, const char* name) {
    // Goes through org.freedesktop.DBus.Properties.Get on the item's own bus name and path with a
    // 5 s timeout, then unwraps the (v) reply. The caller owns the returned value and gets nullptr
    // when the call fails.
    GVariant* reply = g_dbus_connection_call_sync(
        connection(), item.bus_name.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  std::string item_string(const Item& item, const char* name) {
    GVariant* value = item_property(item, name);
    // Sentinel strings rather than failures, so a test compares text. Object paths are accepted
    // because Menu is one.
    if (value == nullptr) return "<missing>";
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(value, nullptr)
                           : "<not a string>";
    g_variant_unref(value);
    return text;
  }

  // Calls Activate, SecondaryActivate or ContextMenu, as a host does for a
  // left, middle or right click.
  bool call_item(const Item& item, const char* method, int x = 10, int y = 10) {
    GVariant* reply = g_dbus_connection_call_sync(connection(), item.bus_name.c_str(), item.path.c_str(),
                                                  "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", x, y),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    // True when the item answered without an error; the reply itself is dropped.
    return reply != nullptr;
  }

  bool item_bool(const Item& item, const char* name) {
    GVariant* value = item_property(item, name);
    // A missing property, or one of another type, reads as false.
    const bool flag = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                      g_variant_get_boolean(value) != FALSE;
    if (value != nullptr) g_variant_unref(value);
    return flag;
  }

  // The title of the ToolTip property.
  std::string tooltip(const Item& item) {
    GVariant* value = item_property(item, "ToolTip");
    if (value == nullptr) return "<missing>";
    std::string text = "<not a tooltip>";
    // Only the full (icon name, pixmaps, title, description) tuple is read; its child 2 is the
    // title.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
      const char* title = nullptr;
      g_variant_get_child(value, 2, "&s", &title);
      text = title;
    }
    g_variant_unref(value);
    return text;
  }

  // The IconPixmap images as RGBA (converted from ARGB32 in network order).
  struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
  };
  // Each pixel's bytes A, R, G, B are reordered to R, G, B, A, so bytes 0xff 0x10 0x20 0x30 become
  // 0x10 0x20 0x30 0xff. A property of the wrong type yields an empty list.
  std::vector<Pixmap> icon_pixmaps(const Item& item) {
    std::vector<Pixmap> pixmaps;
    GVariant* value = item_property(item, "IconPixmap");
    if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE("a(iiay)"))) {
      if (value != nullptr) g_variant_unref(value);
      return pixmaps;
    }
    for (gsize i = 0; i < g_variant_n_children(value); ++i) {
      GVariant* entry = g_variant_get_child_value(value, i);
      Pixmap pixmap;
      g_variant_get_child(entry, 0, "i", &pixmap.width);
      g_variant_get_child(entry, 1, "i", &pixmap.height);
      GVariant* bytes = g_variant_get_child_value(entry, 2);
      gsize size = 0;
      const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
      // A trailing run of fewer than four bytes is dropped.
      for (gsize k = 0; k + 3 < size; k += 4) {
        pixmap.rgba.insert(pixmap.rgba.end(), {data[k + 1], data[k + 2], data[k + 3], data[k]});
      }
      g_variant_unref(bytes);
      g_variant_unref(entry);
      pixmaps.push_back(std::move(pixmap));
    }
    g_variant_unref(value);
    return pixmaps;
  }

  struct MenuEntry {
    int id = 0;
    std::string label;
    std::string type;         // "separator" or empty
    std::string toggle_type;  // "checkmark" or empty
    // Stays -1 when the entry has no toggle-state.
    int toggle_state = -1;
    bool enabled = true;
    bool visible = true;
  };

  // Asks the item's Menu object for the whole layout (parent 0, depth -1, no property filter) and
  // reads only the root's direct children, each boxed in a variant. Keys an entry lacks keep the
  // MenuEntry defaults.
  std::vector<MenuEntry> menu(const Item& item) {
    std::vector<MenuEntry> entries;
    const std::string menu_path = item_string(item, "Menu");
    GVariant* reply = g_dbus_connection_call_sync(
        connection(), item.bus_name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // A failed call gives an empty list.
    if (reply == nullptr) return entries;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuEntry entry;
      GVariant* props = nullptr;
      g_variant_get_child(child, 0, "i", &entry.id);
      props = g_variant_get_child_value(child, 1);
      GVariantDict dict;
      g_variant_dict_init(&dict, props);
      const char* text = nullptr;
      if (g_variant_dict_lookup(&dict, "label", "&s", &text)) entry.label = text;
      if (g_variant_dict_lookup(&dict, "type", "&s", &text)) entry.type = text;
      if (g_variant_dict_lookup(&dict, "toggle-type", "&s", &text)) entry.toggle_type = text;
      gint32 state = -1;
      if (g_variant_dict_lookup(&dict, "toggle-state", "i", &state)) entry.toggle_state = state;
      gboolean flag = TRUE;
      if (g_variant_dict_lookup(&dict, "enabled", "b", &flag)) entry.enabled = flag;
      if (g_variant_dict_lookup(&dict, "visible", "b", &flag)) entry.visible = flag;
      g_variant_dict_clear(&dict);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
      entries.push_back(entry);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
  }

  // Message of the latest click that failed; a successful click leaves it unchanged.
  std::string last_error;
  bool click(const Item& item, int id) {
    GError* last_error_ = nullptr;
    const std::string menu_path = item_string(item, "Menu");
    // Sends the dbusmenu Event "clicked" for entry `id`, with int32 0 as data and timestamp 0, as
    // a host does when a menu entry is chosen.
    GVariant* reply = g_dbus_connection_call_sync(
        connection(), item.bus_name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &last_error_);
    if (last_error_ != nullptr) {
      last_error = last_error_->message;
      g_clear_error(&last_error_);
    }
    if (reply != nullptr) g_variant_unref(reply);
    return reply != nullptr;
  }

 protected:
  // Records registrations and answers every method with an empty reply; RegisterStatusNotifierHost
  // is accepted and ignored. The argument is either an object path on the caller's own connection
  // or a bus name served at /StatusNotifierItem. So "/Item" from ":1.7" is kept as (":1.7",
  // "/Item"), while "org.x.Tray" becomes ("org.x.Tray", "/StatusNotifierItem").
  GVariant* call(const std::string& sender, const std::string& method, GVariant* parameters) override {
    if (method == "RegisterStatusNotifierItem") {
      const char* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      std::string path = service;
      std::string bus = sender;
      if (path.empty() || path[0] != '/') {
        bus = path;
        path = "/StatusNotifierItem";
      }
      items.push_back({bus, path});
    }
    return nullptr;
  }
  // Any name other than the two fixed ones answers with the item list. Each entry is the bus name
  // joined to its path, for example ":1.7/StatusNotifierItem".
  GVariant* property(const std::string& name) override {
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& item : items) g_variant_builder_add(&builder, "s", (item.bus_name + item.path).c_str());
    return g_variant_builder_end(&builder);
  }
};

// Records every notification it is asked to show.
class NotificationService final : public BusService {
 public:
  NotificationService()
      : BusService("org.freedesktop.Notifications", "/org/freedesktop/Notifications", R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface></node>)") {}

  struct Note {
    std::string app_name, summary, body;
  };
  // In the order Notify was called.
  std::vector<Note> notes;

 protected:
  GVariant* call(const std::string&, const std::string& method, GVariant* parameters) override {
    if (method == "Notify") {
      const char* app = nullptr;
      const char* summary = nullptr;
      const char* body = nullptr;
      // Children 0, 3 and 4 of Notify's arguments are the app name, summary and body; the rest are
      // ignored.
      g_variant_get_child(parameters, 0, "&s", &app);
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      notes.push_back({app, summary, body});
      // The id handed back is the count so far, so the first note gets 1 and ids never repeat
      // within one service.
      return g_variant_new("(u)", static_cast<guint32>(notes.size()));
    }
    if (method == "GetCapabilities") {
      const char* caps[] = {"body", nullptr};
      // Only the body capability is claimed.
      return g_variant_new("(^as)", caps);
    }
    if (method == "GetServerInformation") return g_variant_new("(ssss)", "standin", "ravlo-tests", "1", "1.2");
    return nullptr;
  }
  GVariant* property(const std::string&) override { return nullptr; }
};

// Records every folder and file it is asked to show.
class FileManagerService final : public BusService {
 public:
  FileManagerService()
      : BusService("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface></node>)") {}

  struct Request {
    std::string method;
    std::vector<std::string> uris;
  };
  std::vector<Request> requests;

 protected:
  // Every method of this interface takes the URI list first, so each call is recorded as its
  // method name plus those URIs. The second argument is ignored.
  GVariant* call(const std::string&, const std::string& method, GVariant* parameters) override {
    Request request{method, {}};
    GVariant* uris = g_variant_get_child_value(parameters, 0);
    for (gsize i = 0; i < g_variant_n_children(uris); ++i) {
      const char* uri = nullptr;
      g_variant_get_child(uris, i, "&s", &uri);
      request.uris.push_back(uri);
    }
    g_variant_unref(uris);
    requests.push_back(std::move(request));
    return nullptr;
  }
  GVariant* property(const std::string&) override { return nullptr; }
};

}  // namespace testing_support

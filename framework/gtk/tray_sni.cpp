/*
 * Publishes the tray icon on a D-Bus connection. The constructor registers an object at kItemPath
 * that answers the interface in kItemXml, asks for a bus name built from the process id, and
 * mirrors the given GTK menu through a dbusmenu server at kMenuPath. Properties are built on each
 * read from the cached pixels and tooltip. The setters only change that cache and emit a signal so
 * that hosts read it again. Calls from hosts become Handlers callbacks, and a registration still
 * pending at destruction is cancelled.
 */
#include "framework/gtk/tray_sni.h"

#include <unistd.h>

#include <fmt/format.h>
#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>

namespace framework::gtk {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Builds the a(iiay) array that hosts read pixmaps from. Empty pixels give an empty array, which
// is how the overlay, attention and tooltip images are sent as none.
GVariant* pixmaps(const std::vector<std::uint8_t>& pixels, int width, int height) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (!pixels.empty()) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels.data(), pixels.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", width, height, bytes);
  }
  return g_variant_builder_end(&builder);
}

}  // namespace

// Moves each pixel's alpha byte to the front: bytes R=11 G=22 B=33 A=44 become 44 11 22 33. When
// the length is not a multiple of four, the trailing bytes stay zero.
std::vector<std::uint8_t> argb32_big_endian(const RgbaImage& image) {
  std::vector<std::uint8_t> out(image.pixels.size());
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    out[i] = image.pixels[i + 3];
    out[i + 1] = image.pixels[i];
    out[i + 2] = image.pixels[i + 1];
    out[i + 3] = image.pixels[i + 2];
  }
  return out;
}

StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, const std::string& id, GtkWidget* menu,
                                       const RgbaImage& image, const std::string& tooltip, Handlers handlers)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      id_(id),
      bus_name_(fmt::format("org.kde.StatusNotifierItem-{}-1", static_cast<long>(::getpid()))),
      handlers_(std::move(handlers)),
      pixels_(argb32_big_endian(image)),
      width_(image.width),
      height_(image.height),
      tooltip_(tooltip),
      cancellable_(g_cancellable_new()) {
  node_ = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  // Only method calls and property reads are handled, matching the read-only properties declared
  // in kItemXml.
  static const GDBusInterfaceVTable vtable = {&StatusNotifierItem::on_method, &StatusNotifierItem::on_property,
                                              nullptr, {}};
  // interfaces[0] is the one interface that kItemXml declares. this is passed as user data to both
  // static callbacks.
  registration_ = g_dbus_connection_register_object(bus_, kItemPath, node_->interfaces[0], &vtable, this, nullptr,
                                                    nullptr);
  // No callbacks are given, so the outcome of the name request is not observed here.
  name_owner_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                             nullptr, nullptr);
  // The menu is the GTK menu itself, mirrored: labels, check marks and
  // clicks stay in step with it.
  menu_server_ = dbusmenu_server_new(kMenuPath);
  DbusmenuMenuitem* root = dbusmenu_gtk_parse_menu_structure(menu);
  dbusmenu_server_set_root(menu_server_, root);
  g_object_unref(root);
}

StatusNotifierItem::~StatusNotifierItem() {
  // Cancelling first makes a pending RegisterStatusNotifierItem reply arrive as
  // G_IO_ERROR_CANCELLED. The callback checks for that before it touches the item, so the freed
  // object is never used.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (menu_server_ != nullptr) g_object_unref(menu_server_);
  if (name_owner_ != 0) g_bus_unown_name(name_owner_);
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
  g_dbus_node_info_unref(node_);
  g_object_unref(bus_);
}

void StatusNotifierItem::register_with_watcher() {
  // Addressed to the watcher's well-known name. The reply comes back on the main loop, or fails
  // after 10000 ms.
  g_dbus_connection_call(
      bus_, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, cancellable_,
      +[](GObject* source, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) g_variant_unref(reply);
        if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          return;  // the item is gone
        }
        auto* item = static_cast<StatusNotifierItem*>(self);
        const std::string text = error != nullptr ? error->message : "";
        if (error != nullptr) g_error_free(error);
        // registered receives true with empty text when the watcher replied, and false with the
        // error's message otherwise.
        if (item->handlers_.registered) item->handlers_.registered(reply != nullptr, text);
      },
      this);
}

void StatusNotifierItem::set_image(const RgbaImage& image) {
  auto pixels = argb32_big_endian(image);
  // A byte-equal image of the same size returns here, so hosts are not asked to reread the pixmap.
  if (pixels == pixels_ && image.width == width_ && image.height == height_) return;
  pixels_ = std::move(pixels);
  width_ = image.width;
  height_ = image.height;
  emit("NewIcon", nullptr);
}

void StatusNotifierItem::set_tooltip(const std::string& text) {
  if (text == tooltip_) return;
  tooltip_ = text;
  // Both signals are emitted because Title and ToolTip are both read from tooltip_.
  emit("NewToolTip", nullptr);
  emit("NewTitle", nullptr);
}

void StatusNotifierItem::emit(const char* signal, GVariant* parameters) {
  // A null destination broadcasts the signal rather than sending it to one peer.
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, parameters, nullptr);
}

void StatusNotifierItem::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string name = method;
  // Answer first: the handlers may open windows and menus.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "Activate" || name == "SecondaryActivate") {
    if (item->handlers_.activate) {
      item->handlers_.activate(name == "Activate" ? Activation::Primary : Activation::Secondary);
    }
  } else if (name == "ContextMenu") {
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    if (item->handlers_.context_menu) item->handlers_.context_menu(x, y);
  }
}

GVariant* StatusNotifierItem::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                          const gchar* name, GError**, gpointer self) {
  // The GError out-parameter is never set. Names not served fall through to an empty string in
  // property.
  return static_cast<StatusNotifierItem*>(self)->property(name);
}

GVariant* StatusNotifierItem::property(const std::string& name) const {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(id_.c_str());
  // Hosts that show no tooltip show the title: both carry the status.
  if (name == "Title") return g_variant_new_string(tooltip_.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return pixmaps(pixels_, width_, height_);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps({}, 0, 0);
  if (name == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps({}, 0, 0), tooltip_.c_str(), "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  return g_variant_new_string("");  // the icon names: we send pixmaps only
}

}  // namespace framework::gtk

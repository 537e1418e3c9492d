/*
 * Publishes a tray icon over D-Bus. The item object is served at a fixed path, a bus name of the
 * process's own is owned, and the watcher's name is watched. Registration with the watcher happens
 * only once the name is owned and the watcher is present, whichever of the two callbacks comes
 * last. Properties are built from the stored values on each read, and only Activate runs code. The
 * destructor undoes the watch, the name and the object before it drops the connection.
 */
#include "shell/gtk/status_notifier_item.hpp"

#include <unistd.h>

#include <cstring>
#include <string_view>
#include <utility>

namespace zelvo::shell::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";

// Lists the item's read-only properties, its four methods and its signals; the properties and
// methods are answered by the vtable in publish.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface() {
  // Parsed once, on first use, and kept for the program's life; if parsing fails, every call gets
  // null.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node ? g_dbus_node_info_lookup_interface(node, kItemInterface) : nullptr;
}

GVariant* pixmaps(const std::vector<StatusNotifierPixmap>& images) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  // Each image becomes (width, height, bytes). g_variant_new_fixed_array copies the ARGB bytes, so
  // the vector does not need to outlive the variant.
  for (const auto& image : images) {
    g_variant_builder_add(
        &builder, "(ii@ay)", image.width, image.height,
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.argb.data(), image.argb.size(), 1));
  }
  // An empty input gives an empty "a(iiay)" array, which is what the overlay, attention and
  // tooltip pixmaps return.
  return g_variant_builder_end(&builder);
}

}  // namespace

std::expected<std::unique_ptr<StatusNotifierItem>, std::string> StatusNotifierItem::publish(
    GDBusConnection* bus, StatusNotifierItemProperties properties) {
  GDBusInterfaceInfo* interface = item_interface();
  // Checked before the item exists, so nothing is put on the bus when the interface cannot be
  // read.
  if (!interface) return std::unexpected("the tray icon's interface cannot be read");
  // From here on the item is held by pointer: every callback below receives item.get(), so its
  // address must stay the same while they are registered.
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(bus, std::move(properties)));

  // The slots are the method handler, the property getter and a null setter, since every property
  // is read-only.
  static const GDBusInterfaceVTable vtable = {
      +[](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
          GDBusMethodInvocation* invocation, gpointer data) {
        // Only a primary activation does something; the menu is the host's to show.
        if (std::strcmp(method, "Activate") == 0) {
          static_cast<StatusNotifierItem*>(data)->properties_.on_activate();
        }
        // Every method, handled or not, gets an empty reply, so no caller waits for a timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      +[](GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
          gpointer data) { return static_cast<StatusNotifierItem*>(data)->property(name); },
      nullptr,
      {}};
  GError* error = nullptr;
  item->object_id_ = g_dbus_connection_register_object(bus, kItemPath, interface, &vtable,
                                                       item.get(), nullptr, &error);
  // A zero id means the registration failed; the message is copied out before the GError is freed.
  if (item->object_id_ == 0) {
    std::string what = std::string("the tray icon cannot be served: ") +
                       (error ? error->message : "no reason given");
    g_clear_error(&error);
    return std::unexpected(what);
  }

  // Hosts find an item by the name it registers: a name of its own, as the protocol names them.
  item->name_id_ = g_bus_own_name_on_connection(
      bus, item->bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const char*, gpointer data) {
        // The name is now owned: the item registers at once if the watcher is already known to be
        // present.
        auto* self = static_cast<StatusNotifierItem*>(data);
        self->name_owned_ = true;
        self->register_with_watcher();
      },
      +[](GDBusConnection*, const char*, gpointer data) {
        // Without the name, a watcher that appears later does not lead to registration until the
        // name is owned again.
        static_cast<StatusNotifierItem*>(data)->name_owned_ = false;
      },
      item.get(), nullptr);
  // The watcher may appear before or after the name is owned. Each callback sets its own flag and
  // then tries, so the second of the two actually registers.
  item->watcher_id_ = g_bus_watch_name_on_connection(
      bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        self->watcher_present_ = true;
        self->register_with_watcher();
      },
      +[](GDBusConnection*, const char*, gpointer data) {
        // When a watcher appears again later, that counts as a fresh appearance and the item
        // registers with it once more.
        static_cast<StatusNotifierItem*>(data)->watcher_present_ = false;
      },
      item.get(), nullptr);
  return item;
}

// Takes its own reference to the connection, which the destructor drops. For process 4242 the bus
// name ends in "-4242-1"; the part after the pid is always 1.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus,
                                       StatusNotifierItemProperties properties)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      properties_(std::move(properties)),
      bus_name_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1") {}

StatusNotifierItem::~StatusNotifierItem() {
  // The name and watcher callbacks, which use `this`, are stopped before the object goes, and the
  // connection is released last.
  if (watcher_id_) g_bus_unwatch_name(watcher_id_);
  if (name_id_) g_bus_unown_name(name_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  g_object_unref(bus_);
}

GVariant* StatusNotifierItem::property(const char* name) const {
  // Names not matched below, including IconName, IconThemePath, OverlayIconName, AttentionIconName
  // and AttentionMovieName, fall through to the empty string at the end.
  const std::string_view which = name;
  if (which == "Category") return g_variant_new_string("ApplicationStatus");
  if (which == "Id") return g_variant_new_string(properties_.id.c_str());
  if (which == "Title") return g_variant_new_string(properties_.title.c_str());
  if (which == "Status") return g_variant_new_string("Active");
  if (which == "WindowId") return g_variant_new_int32(0);
  if (which == "Menu") return g_variant_new_object_path(properties_.menu_path.c_str());
  // A left click activates the item instead of opening the menu.
  if (which == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (which == "IconPixmap") return pixmaps(properties_.icon);
  if (which == "OverlayIconPixmap" || which == "AttentionIconPixmap") return pixmaps({});
  if (which == "ToolTip") {
    // The fields are icon name, icon pixmaps, title and text; only the title is filled, and it
    // repeats the item's title.
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps({}), properties_.title.c_str(), "");
  }
  // The names of themed icons, the theme path and the attention movie: none.
  return g_variant_new_string("");
}

// A watcher that refuses the item leaves it without an icon, as when there is no watcher.
void StatusNotifierItem::register_with_watcher() {
  // Both conditions must hold: the watcher is given this bus name, so the name must be owned and
  // there must be a watcher to register with.
  if (!name_owned_ || !watcher_present_) return;
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        // The call is finished to collect its result, and the answer is released unread; an error
        // is discarded because the error pointer is null.
        GVariant* answer =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (answer) g_variant_unref(answer);
      },
      nullptr);
}

}  // namespace zelvo::shell::gtk

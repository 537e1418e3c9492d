// A notification server for the GUI tests' session bus: owns org.freedesktop.Notifications and
// appends each Notify call's summary and body, one JSON line each, to the file it is given.
// Prints "ready" once it owns the name.
//
// notification_recorder FILE

#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// Only Notify's fourth and fifth arguments, the summary and the body, are recorded. The other
// methods are declared so that a client querying the server gets answers.
constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

// Set from the command line before the bus name is requested, so it is set before any call can
// arrive.
const char* record_path = nullptr;
// Notification ids handed back count up from 1, one per Notify call.
guint32 last_id = 0;

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "Notify") {
    const char* summary = nullptr;
    const char* body = nullptr;
    // "&s" borrows the strings from parameters without copying them, so they stay valid only while
    // parameters lives.
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    // The pair is printed in GVariant text form, e.g. ('Title', 'Body'); the floating value is
    // then sunk and released once printed.
    GVariant* line = g_variant_new("(ss)", summary, body);
    g_autofree char* text = g_variant_print(line, FALSE);
    g_variant_unref(g_variant_ref_sink(line));
    // The file is opened in append mode and closed on each call, so every line is written out by
    // the time Notify returns.
    if (FILE* out = std::fopen(record_path, "a")) {
      std::fprintf(out, "%s\n", text);
      std::fclose(out);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++last_id));
  } else if (name == "GetCapabilities") {
    const char* capabilities[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "recorder", "zelvo tests", "1", "1.2"));
  } else {
    // CloseNotification, and any other method, gets an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: notification_recorder FILE\n");
    return 2;
  }
  record_path = argv[1];
  // info is passed as user data to the bus-acquired callback and is kept for the life of the
  // process.
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // GDBus calls the bus-acquired callback before the name-acquired one, so the object is
  // registered before "ready" is printed.
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* bus, const char*, gpointer data) {
        auto* node = static_cast<GDBusNodeInfo*>(data);
        g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                          node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
      },
      [](GDBusConnection*, const char*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const char*, gpointer) { std::exit(1); }, info, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}

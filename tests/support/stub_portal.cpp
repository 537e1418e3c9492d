// A stand-in for the desktop portal's global shortcuts on a test session bus. Owns
// org.freedesktop.portal.Desktop, appends each call it gets to the record file (one line: the
// method and its arguments as GVariant text) and answers the way MODE says:
//   bind            the session opens and the shortcut is bound (the default)
//   decline         the session opens and the user declines the shortcut
//   silent-session  the session's Response never comes
//   no-shortcuts    the portal has no global shortcuts interface
// Its control object /org/zelvo/test (org.zelvo.test.StubPortal) has Press(), which sends
// Activated and Deactivated for the bound shortcut to the session's owner, and Bound(), which
// answers that owner, the session and the shortcut id. Prints "ready" once it owns the name.
//
// stub_portal RECORD_FILE [MODE]

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kPortalXml = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
  <interface name="org.zelvo.test.StubPortal">
    <method name="Press"/>
    <method name="Bound">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)xml";

const char* record_path = nullptr;
std::string mode = "bind";
GDBusNodeInfo* node = nullptr;
std::string client;   // the unique name that opened the session
std::string session;  // its handle
std::string bound_id;
int sessions = 0;

void record(const char* method, GVariant* parameters) {
  g_autofree char* text = parameters ? g_variant_print(parameters, TRUE) : g_strdup("()");
  if (FILE* out = std::fopen(record_path, "a")) {
    std::fprintf(out, "%s %s\n", method, text);
    std::fclose(out);
  }
}

std::string escaped(const char* sender) {
  std::string name = sender + 1;
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

std::string token_of(GVariant* options, const char* key, const char* fallback) {
  const char* token = nullptr;
  if (g_variant_lookup(options, key, "&s", &token)) return token;
  return fallback + std::to_string(++sessions);
}

struct Response {
  GDBusConnection* bus;
  std::string to;
  std::string path;
  GVariant* body;
};

// Sent after the call's reply, as the portal does.
void respond_later(GDBusConnection* bus, const std::string& to, const std::string& path,
                   guint32 code, GVariant* results) {
  auto* response =
      new Response{bus, to, path, g_variant_ref_sink(g_variant_new("(u@a{sv})", code, results))};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Response*>(data);
        g_dbus_connection_emit_signal(r->bus, r->to.c_str(), r->path.c_str(),
                                      "org.freedesktop.portal.Request", "Response", r->body,
                                      nullptr);
        g_variant_unref(r->body);
        delete r;
        return G_SOURCE_REMOVE;
      },
      response);
}

GVariant* empty_results() {
  return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

extern const GDBusInterfaceVTable vtable;

void on_call(GDBusConnection* bus, const char* sender, const char* path, const char*,
             const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
             gpointer) {
  const std::string name = method;
  const std::string request_base =
      std::string("/org/freedesktop/portal/desktop/request/") + escaped(sender) + "/";
  if (name == "CreateSession") {
    record(method, parameters);
    GVariant* options = g_variant_get_child_value(parameters, 0);
    const std::string request = request_base + token_of(options, "handle_token", "r");
    const std::string handle = std::string("/org/freedesktop/portal/desktop/session/") +
                               escaped(sender) + "/" +
                               token_of(options, "session_handle_token", "s");
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    if (mode == "silent-session") return;
    g_dbus_connection_register_object(bus, handle.c_str(), node->interfaces[1], &vtable, nullptr,
                                      nullptr, nullptr);
    client = sender;
    session = handle;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(handle.c_str()));
    respond_later(bus, sender, request, 0, g_variant_builder_end(&results));
  } else if (name == "BindShortcuts") {
    record(method, parameters);
    GVariant* options = g_variant_get_child_value(parameters, 3);
    const std::string request = request_base + token_of(options, "handle_token", "r");
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    if (mode == "decline") return respond_later(bus, sender, request, 1, empty_results());
    GVariant* shortcuts = g_variant_get_child_value(parameters, 1);
    GVariantBuilder bound;
    g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const char* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
      bound_id = id;
      GVariantBuilder described;
      g_variant_builder_init(&described, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&described, "{sv}", "trigger_description",
                            g_variant_new_string("Ctrl+Alt+Shift+Space"));
      g_variant_builder_add(&bound, "(s@a{sv})", id, g_variant_builder_end(&described));
      g_variant_unref(properties);
    }
    g_variant_unref(shortcuts);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
    respond_later(bus, sender, request, 0, g_variant_builder_end(&results));
  } else if (name == "Close") {
    record(("Close " + std::string(path)).c_str(), nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "Press") {
    if (bound_id.empty()) {
      return g_dbus_method_invocation_return_dbus_error(invocation, "org.zelvo.test.Error",
                                                        "nothing is bound");
    }
    for (const char* signal : {"Activated", "Deactivated"}) {
      g_dbus_connection_emit_signal(
          bus, client.c_str(), "/org/freedesktop/portal/desktop",
          "org.freedesktop.portal.GlobalShortcuts", signal,
          g_variant_new("(ost@a{sv})", session.c_str(), bound_id.c_str(),
                        static_cast<guint64>(g_get_monotonic_time() / 1000), empty_results()),
          nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "Bound") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(sss)", client.c_str(), session.c_str(), bound_id.c_str()));
  }
}

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                          const char* property, GError**, gpointer) {
  return std::string(property) == "version" ? g_variant_new_uint32(1) : nullptr;
}

const GDBusInterfaceVTable vtable = {on_call, on_get_property, nullptr, {}};

void register_objects(GDBusConnection* bus) {
  if (mode != "no-shortcuts") {
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                      &vtable, nullptr, nullptr, nullptr);
  }
  g_dbus_connection_register_object(bus, "/org/zelvo/test", node->interfaces[2], &vtable, nullptr,
                                    nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: stub_portal RECORD_FILE [MODE]\n");
    return 2;
  }
  record_path = argv[1];
  if (argc == 3) mode = argv[2];
  node = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* bus, const char*, gpointer) { register_objects(bus); },
      [](GDBusConnection*, const char*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const char*, gpointer) { std::exit(1); }, nullptr, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}

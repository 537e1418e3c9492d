// A stand-in for the desktop portal's global shortcuts on a test session bus. Owns
// org.freedesktop.portal.Desktop, appends each call it gets to the record file (one line: the
// method and its arguments as GVariant text, then " refused" when it refused it) and answers the
// way MODE says:
//   bind            the session opens and BindShortcuts binds the shortcut (the default), as
//                   GNOME does
//   decline         the session opens and the user declines the shortcut
//   silent-session  the session's Response never comes
//   no-shortcuts    the portal has no global shortcuts interface
//   plasma5         as Plasma 5 does: the session binds the shortcuts it is opened with (when the
//                   portal passes them on) and lists them in its answer; BindShortcuts binds
//                   nothing, answers what the session holds and opens System Settings, recorded
//                   as a line "xdg-open systemsettings://kcm_keys/<session token>". Its desktop
//                   side outlives the portal (in RECORD_FILE.desktop): a session a dead portal
//                   left open there makes the next portal refuse a session of the same handle
//                   once (Response 2), ending the old one as it does
//   late-session    as plasma5, but the first session's Response waits until AnswerSession()
//                   is called on the control object: a portal that answers after its caller
//                   stopped waiting
//   late-bind       as bind, with the first session answered as late as in late-session
//   close-after-bind
//                   as bind, then the portal closes the session right after it answered, as a
//                   desktop side that drops every session it binds does
//   die-at-session  the portal ends as it is asked for a session, answering nothing
//   die-after-bind  as bind, then the portal ends right after it answered; started by the bus
//                   again, it does the same
// and as the portal GENERATION did:
//   1.21  (the default) a program outside a sandbox must first register its application id
//         through org.freedesktop.host.portal.Registry: shortcut calls of a connection that has
//         not are refused with NotAllowed "An app id is required"
//   1.19  the registry is there, and a connection that does not register is taken all the same
//   1.18  no registry
//   1.16  no registry, and CreateSession's options are passed on whole; from 1.17 on only its
//         two tokens reach the desktop's side
// Register is refused for a connection that has called the portal before, or registered, and for
// an id without a .desktop file of that name under the XDG data dirs (as this process sees them).
// Its control object /org/zelvo/test (org.zelvo.test.StubPortal) has Press(), which sends
// Activated and Deactivated for the bound shortcut to the session's owner; Bound(), which answers
// that owner, the session and the shortcut id; CloseSession(), which closes the session as a
// desktop does when its own side restarts; and AnswerSession() (above). Session.Close ends the
// session and whatever it bound. Prints "ready" once it owns the name; stopped and
// started again, it is a portal that restarted. Started by the bus, it speaks on the bus that
// started it.
//
// stub_portal RECORD_FILE [MODE [GENERATION]]

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>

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
    <signal name="Closed"><arg type="a{sv}"/></signal>
  </interface>
  <interface name="org.zelvo.test.StubPortal">
    <method name="Press"/>
    <method name="Bound">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseSession"/>
    <method name="AnswerSession"/>
  </interface>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register">
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

enum Interface { kShortcuts, kSession, kControl, kRegistry };

const char* record_path = nullptr;
std::string mode = "bind";
std::string generation = "1.21";
GDBusNodeInfo* node = nullptr;
std::string client;   // the unique name that opened the session
std::string session;  // its handle
guint session_object = 0;
std::string bound_id;
std::string component;  // the desktop's name for the session's shortcuts: its token
int sessions = 0;

// A session asked for and not yet answered (late-session).
struct HeldSession {
  std::string sender;
  std::string request;
  std::string handle;
  std::string token;
  GVariant* shortcuts = nullptr;  // as the portal passes them on, or null
};
std::optional<HeldSession> held_session;
bool answered_late = false;

bool answers_late() {
  return mode == "late-session" || mode == "late-bind";
}

// Binds as Plasma 5's desktop side does.
bool plasma5() {
  return mode == "plasma5" || mode == "late-session";
}

// What the portal knows of each connection that called it.
struct Caller {
  bool called = false;  // asked the portal for anything but to register
  bool registered = false;
};
std::map<std::string, Caller> callers;

void record(const std::string& what, GVariant* parameters, bool refused = false) {
  g_autofree char* text = parameters ? g_variant_print(parameters, TRUE) : g_strdup("()");
  if (FILE* out = std::fopen(record_path, "a")) {
    std::fprintf(out, "%s %s%s\n", what.c_str(), text, refused ? " refused" : "");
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

// Sent right after the call's reply, as the portal does: a press asked for later comes after it.
void respond(GDBusConnection* bus, const std::string& to, const std::string& path, guint32 code,
             GVariant* results) {
  g_dbus_connection_emit_signal(bus, to.c_str(), path.c_str(), "org.freedesktop.portal.Request",
                                "Response", g_variant_new("(u@a{sv})", code, results), nullptr);
}

GVariant* empty_results() {
  return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

void refuse(GDBusMethodInvocation* invocation, const char* error, const std::string& message) {
  g_dbus_method_invocation_return_dbus_error(invocation, error, message.c_str());
}

// The session the desktop's side holds, which outlives the portal process.
std::string desktop_session() {
  std::ifstream in(std::string(record_path) + ".desktop");
  std::string handle;
  std::getline(in, handle);
  return handle;
}
void keep_desktop_session(const std::string& handle) {
  std::ofstream(std::string(record_path) + ".desktop") << handle;
}

// The shortcut the session holds, as a Response lists it.
GVariant* held_shortcuts() {
  GVariantBuilder held;
  g_variant_builder_init(&held, G_VARIANT_TYPE("a(sa{sv})"));
  if (!bound_id.empty()) {
    GVariantBuilder described;
    g_variant_builder_init(&described, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&described, "{sv}", "trigger_description",
                          g_variant_new_string("Ctrl+Alt+Shift+Space"));
    g_variant_builder_add(&held, "(s@a{sv})", bound_id.c_str(), g_variant_builder_end(&described));
  }
  return g_variant_builder_end(&held);
}

// Binds the (last of the) shortcuts given and answers what the session then holds.
GVariant* bind_shortcuts(GVariant* shortcuts) {
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const char* id = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    bound_id = id;
    g_variant_unref(properties);
  }
  return held_shortcuts();
}

// Register: once per connection, before anything else, for an installed application.
void on_register(const char* sender, GVariant* parameters, GDBusMethodInvocation* invocation) {
  Caller& caller = callers[sender];
  const char* app_id = nullptr;
  g_variant_get(parameters, "(&sa{sv})", &app_id, nullptr);
  const std::string desktop_id = std::string(app_id) + ".desktop";
  GDesktopAppInfo* installed =
      g_dbus_is_name(app_id) ? g_desktop_app_info_new(desktop_id.c_str()) : nullptr;
  const bool taken = caller.called || caller.registered;
  record("Register", parameters, taken || !installed);
  if (taken) {
    refuse(invocation, "org.freedesktop.portal.Error.Failed",
           "Connection already associated with an application ID");
  } else if (!installed) {
    refuse(invocation, "org.freedesktop.portal.Error.InvalidArgument",
           std::string("App info not found for '") + app_id + "'");
  } else {
    caller.registered = true;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  if (installed) g_object_unref(installed);
}

extern const GDBusInterfaceVTable vtable;

// Opens the session asked for and answers it; consumes `asked.shortcuts`.
void open_session(GDBusConnection* bus, const HeldSession& asked) {
  if (plasma5() && desktop_session() == asked.handle && session != asked.handle) {
    keep_desktop_session("");
    if (asked.shortcuts) g_variant_unref(asked.shortcuts);
    return respond(bus, asked.sender, asked.request, 2, empty_results());
  }
  if (plasma5()) keep_desktop_session(asked.handle);
  if (session_object) g_dbus_connection_unregister_object(bus, session_object);
  session_object = g_dbus_connection_register_object(
      bus, asked.handle.c_str(), node->interfaces[kSession], &vtable, nullptr, nullptr, nullptr);
  client = asked.sender;
  session = asked.handle;
  component = asked.token;
  bound_id.clear();
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&results, "{sv}", "session_handle",
                        g_variant_new_string(asked.handle.c_str()));
  if (plasma5() && asked.shortcuts) {
    g_variant_builder_add(&results, "{sv}", "shortcuts", bind_shortcuts(asked.shortcuts));
  }
  if (asked.shortcuts) g_variant_unref(asked.shortcuts);
  respond(bus, asked.sender, asked.request, 0, g_variant_builder_end(&results));
}

// The session and what it bound end: the portal's side of a Close, or of the desktop's restart.
void end_session(GDBusConnection* bus) {
  g_dbus_connection_unregister_object(bus, session_object);
  session_object = 0;
  if (desktop_session() == session) keep_desktop_session("");
  session.clear();
  bound_id.clear();
}

// The portal ends the session by itself, and tells its owner.
void close_session(GDBusConnection* bus) {
  g_dbus_connection_emit_signal(bus, client.c_str(), session.c_str(),
                                "org.freedesktop.portal.Session", "Closed",
                                g_variant_new("(@a{sv})", empty_results()), nullptr);
  end_session(bus);
}

void on_call(GDBusConnection* bus, const char* sender, const char* path, const char* interface,
             const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
             gpointer) {
  const std::string name = method;
  if (std::string(interface) == "org.freedesktop.host.portal.Registry") {
    return on_register(sender, parameters, invocation);
  }
  const std::string request_base =
      std::string("/org/freedesktop/portal/desktop/request/") + escaped(sender) + "/";
  if (name == "CreateSession" || name == "BindShortcuts") {
    Caller& caller = callers[sender];
    caller.called = true;
    const bool refused = generation == "1.21" && !caller.registered;
    record(name, parameters, refused);
    if (refused) {
      return refuse(invocation, "org.freedesktop.portal.Error.NotAllowed", "An app id is required");
    }
  }
  if (name == "CreateSession") {
    if (mode == "die-at-session") std::exit(0);
    GVariant* options = g_variant_get_child_value(parameters, 0);
    HeldSession asked;
    asked.sender = sender;
    asked.token = token_of(options, "session_handle_token", "s");
    asked.request = request_base + token_of(options, "handle_token", "r");
    asked.handle = std::string("/org/freedesktop/portal/desktop/session/") + escaped(sender) + "/" +
                   asked.token;
    asked.shortcuts = generation == "1.16" ? g_variant_lookup_value(options, "shortcuts",
                                                                    G_VARIANT_TYPE("a(sa{sv})"))
                                           : nullptr;
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", asked.request.c_str()));
    if (mode == "silent-session" || (answers_late() && !answered_late)) {
      if (answers_late())
        held_session = asked;
      else if (asked.shortcuts)
        g_variant_unref(asked.shortcuts);
      return;
    }
    open_session(bus, asked);
  } else if (name == "BindShortcuts") {
    GVariant* options = g_variant_get_child_value(parameters, 3);
    const std::string request = request_base + token_of(options, "handle_token", "r");
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    if (mode == "decline") return respond(bus, sender, request, 1, empty_results());
    GVariant* bound = nullptr;
    if (plasma5()) {
      // Its argument is not looked at: the answer is what the session holds.
      record("xdg-open systemsettings://kcm_keys/" + component, nullptr);
      bound = held_shortcuts();
    } else {
      GVariant* shortcuts = g_variant_get_child_value(parameters, 1);
      bound = bind_shortcuts(shortcuts);
      g_variant_unref(shortcuts);
    }
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "shortcuts", bound);
    respond(bus, sender, request, 0, g_variant_builder_end(&results));
    if (mode == "close-after-bind") close_session(bus);
    if (mode == "die-after-bind") {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      std::exit(0);
    }
  } else if (name == "Close") {
    record("Close " + std::string(path), nullptr);
    if (session == path) {
      end_session(bus);
    } else if (desktop_session() == path) {
      keep_desktop_session("");
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "Press") {
    if (bound_id.empty()) {
      return refuse(invocation, "org.zelvo.test.Error", "nothing is bound");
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
  } else if (name == "CloseSession") {
    if (session.empty()) return refuse(invocation, "org.zelvo.test.Error", "no session");
    close_session(bus);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "AnswerSession") {
    if (!held_session) return refuse(invocation, "org.zelvo.test.Error", "no session asked for");
    answered_late = true;
    open_session(bus, *std::exchange(held_session, std::nullopt));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                          const char* property, GError**, gpointer) {
  return std::string(property) == "version" ? g_variant_new_uint32(1) : nullptr;
}

const GDBusInterfaceVTable vtable = {on_call, on_get_property, nullptr, {}};

void register_objects(GDBusConnection* bus) {
  if (mode != "no-shortcuts") {
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop",
                                      node->interfaces[kShortcuts], &vtable, nullptr, nullptr,
                                      nullptr);
  }
  if (generation != "1.18" && generation != "1.16") {
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop",
                                      node->interfaces[kRegistry], &vtable, nullptr, nullptr,
                                      nullptr);
  }
  g_dbus_connection_register_object(bus, "/org/zelvo/test", node->interfaces[kControl], &vtable,
                                    nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: stub_portal RECORD_FILE [MODE [GENERATION]]\n");
    return 2;
  }
  record_path = argv[1];
  if (argc >= 3) mode = argv[2];
  if (argc == 4) generation = argv[3];
  if (generation != "1.16" && generation != "1.18" && generation != "1.19" &&
      generation != "1.21") {
    std::fprintf(stderr, "stub_portal: no such portal generation: %s\n", generation.c_str());
    return 2;
  }
  node = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
  g_bus_own_name(
      g_getenv("DBUS_STARTER_ADDRESS") ? G_BUS_TYPE_STARTER : G_BUS_TYPE_SESSION,
      "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* bus, const char*, gpointer) { register_objects(bus); },
      [](GDBusConnection*, const char*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const char*, gpointer) { std::exit(1); }, nullptr, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}

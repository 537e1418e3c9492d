// A tray host for the GUI tests' session bus: owns org.kde.StatusNotifierWatcher, takes the items
// that register, and makes the calls a tray host makes, on request. It writes one JSON line per
// event on standard output: {"event":"ready"} once it owns the watcher's name, and
// {"event":"registered","service":S,"sender":U} for each registration. Each line on standard
// input is one call, tab-separated: ID, destination, object path, interface, method and the
// arguments as a GVariant text; its answer is the line {"id":ID,"ok":true,"value":V} (the reply
// as JSON) or {"id":ID,"ok":false,"error":E}. It ends when standard input closes.
//
// status_notifier_host

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// Of the declared signals, only StatusNotifierItemRegistered is emitted. Both register methods are
// answered with an empty reply.
constexpr const char* kInterface = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// The single session connection. It is set in main and used for the outgoing calls made in
// request.
GDBusConnection* bus = nullptr;
// Service strings of the registered items, in order of registration, for the
// RegisteredStatusNotifierItems property. Duplicates are kept and entries are never removed.
std::vector<std::string> items;

// Lines are compact JSON, flushed at once so a test reading the pipe sees each event right away.
// Invalid UTF-8 is replaced rather than making dump throw.
void write_line(const Json& line) {
  std::printf("%s\n", line.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

// Basic types become JSON scalars and a variant is unwrapped; containers fall through to the
// recursive walk below.
Json to_json(GVariant* value) {
  switch (g_variant_classify(value)) {
    case G_VARIANT_CLASS_BOOLEAN:
      return g_variant_get_boolean(value) != FALSE;
    case G_VARIANT_CLASS_BYTE:
      return g_variant_get_byte(value);
    case G_VARIANT_CLASS_INT16:
      return g_variant_get_int16(value);
    case G_VARIANT_CLASS_UINT16:
      return g_variant_get_uint16(value);
    case G_VARIANT_CLASS_INT32:
      return g_variant_get_int32(value);
    case G_VARIANT_CLASS_UINT32:
      return g_variant_get_uint32(value);
    case G_VARIANT_CLASS_INT64:
      return g_variant_get_int64(value);
    case G_VARIANT_CLASS_UINT64:
      return g_variant_get_uint64(value);
    case G_VARIANT_CLASS_DOUBLE:
      return g_variant_get_double(value);
    case G_VARIANT_CLASS_STRING:
    case G_VARIANT_CLASS_OBJECT_PATH:
    case G_VARIANT_CLASS_SIGNATURE:
      // Object paths and signatures are read as strings, so all three come out as JSON strings.
      return g_variant_get_string(value, nullptr);
    case G_VARIANT_CLASS_VARIANT: {
      GVariant* inner = g_variant_get_variant(value);
      Json json = to_json(inner);
      g_variant_unref(inner);
      return json;
    }
    default:
      break;
  }
  // Arrays, tuples, maybes and dictionaries: a dictionary becomes an object, the rest arrays.
  const bool dictionary = g_variant_is_of_type(value, G_VARIANT_TYPE("a{s*}"));
  Json json = dictionary ? Json::object() : Json::array();
  const gsize count = g_variant_n_children(value);
  for (gsize i = 0; i < count; ++i) {
    GVariant* child = g_variant_get_child_value(value, i);
    if (dictionary) {
      GVariant* key = g_variant_get_child_value(child, 0);
      GVariant* entry = g_variant_get_child_value(child, 1);
      // A repeated key keeps its last value.
      json[g_variant_get_string(key, nullptr)] = to_json(entry);
      g_variant_unref(key);
      g_variant_unref(entry);
    } else {
      json.push_back(to_json(child));
    }
    g_variant_unref(child);
  }
  return json;
}

void on_call(GDBusConnection* connection, const char* sender, const char*, const char*,
             const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
             gpointer) {
  const std::string name = method;
  if (name == "RegisterStatusNotifierItem") {
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // The service string is stored as sent. The sender is written next to it so a test can compare
    // the two.
    items.emplace_back(service);
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", service), nullptr);
    write_line({{"event", "registered"}, {"service", service}, {"sender", sender}});
  }
  // Every method, RegisterStatusNotifierHost included, gets an empty reply.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// A host is always reported as registered. ProtocolVersion, the only other declared property,
// reads 0.
GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                      GError**, gpointer) {
  const std::string property = name;
  if (property == "RegisteredStatusNotifierItems") {
    std::vector<const char*> names;
    for (const auto& item : items)
      names.push_back(item.c_str());
    return g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
  }
  if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  return g_variant_new_int32(0);
}

// ID \t destination \t path \t interface \t method \t arguments
void request(const std::string& line) {
  // The line is split at every tab, so an argument text that holds a tab gives more than six
  // fields and the line is refused.
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(line.substr(start, tab - start));
  fields.push_back(line.substr(start));
  // The split always leaves at least one field, so the id can be echoed even for a malformed line:
  // "7\tx" has two fields and is answered with an error for id "7".
  if (fields.size() != 6) {
    write_line({{"id", fields[0]}, {"ok", false}, {"error", "six fields expected"}});
    return;
  }
  GError* error = nullptr;
  // The arguments are parsed with no expected type, so the text must spell a tuple, e.g. () for no
  // arguments or ('a', 1).
  GVariant* arguments = g_variant_parse(nullptr, fields[5].c_str(), nullptr, nullptr, &error);
  if (!arguments) {
    write_line({{"id", fields[0]}, {"ok", false}, {"error", error->message}});
    g_error_free(error);
    return;
  }
  // The id is copied to the heap because the reply arrives after this function returns; the
  // callback deletes it.
  auto* id = new std::string(fields[0]);
  // The floating arguments value is consumed by the call. Replies come back through the main loop
  // within a 20000 ms timeout, possibly out of input order, so each answer carries its id.
  g_dbus_connection_call(
      bus, fields[1].c_str(), fields[2].c_str(), fields[3].c_str(), fields[4].c_str(), arguments,
      nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* id = static_cast<std::string*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          write_line({{"id", *id}, {"ok", true}, {"value", to_json(reply)}});
          g_variant_unref(reply);
        } else {
          write_line({{"id", *id}, {"ok", false}, {"error", error->message}});
          g_error_free(error);
        }
        delete id;
      },
      id);
}

// The main loop calls this when standard input is readable or closed. End of input or a read error
// ends the process with status 0.
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* text = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &text, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    std::exit(0);
  }
  std::string line(text, length);
  g_free(text);
  // Trailing line feeds and carriage returns are stripped, and blank lines are skipped.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  if (!line.empty()) request(line);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "status_notifier_host: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
  // The object is registered before the name is requested, so an item calling the watcher as soon
  // as it appears finds a handler.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                    nullptr, nullptr, nullptr);
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer) {
        write_line({{"event", "ready"}});
      },
      [](GDBusConnection*, const char*, gpointer) { std::exit(1); }, nullptr, nullptr);
  // Hang-up and error are watched as well as input, so closing standard input reaches on_input and
  // ends the process.
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}

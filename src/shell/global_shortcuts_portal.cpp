#include "shell/global_shortcuts_portal.hpp"

#include <atomic>
#include <memory>
#include <utility>

namespace zelvo::shell {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";

std::string next_token(const char* kind) {
  static std::atomic<unsigned> counter{0};
  return std::string("zelvo_") + kind + std::to_string(++counter);
}

// Where the portal puts the Request object of a call made with `token`: known before the call,
// so that a Response sent before the call's reply is not missed.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the ':'
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// The options of a portal call: its request token, and for a new session the session's.
GVariant* call_options(const std::string& token, const char* session_token = nullptr) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  if (session_token) {
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token));
  }
  return g_variant_builder_end(&options);
}

}  // namespace

GlobalShortcutsPortal::GlobalShortcutsPortal(GDBusConnection* bus, PortalShortcut shortcut,
                                             std::function<void()> activated,
                                             std::function<void(PortalAnswer)> done,
                                             std::chrono::milliseconds session_timeout)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      shortcut_(std::move(shortcut)),
      activated_(std::move(activated)),
      done_(std::move(done)),
      session_timeout_(session_timeout),
      cancellable_(g_cancellable_new()) {
  ask_version();
}

GlobalShortcutsPortal::~GlobalShortcutsPortal() {
  g_cancellable_cancel(cancellable_);
  if (response_subscription_) g_dbus_connection_signal_unsubscribe(bus_, response_subscription_);
  if (activated_subscription_) g_dbus_connection_signal_unsubscribe(bus_, activated_subscription_);
  if (session_timer_) g_source_remove(session_timer_);
  close_session();
  g_object_unref(cancellable_);
  g_object_unref(bus_);
}

void GlobalShortcutsPortal::call(const char* destination, const char* path, const char* interface,
                                 const char* method, GVariant* parameters,
                                 const GVariantType* reply_type, Reply then) {
  g_dbus_connection_call(
      bus_, destination, path, interface, method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE,
      -1, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reply> then(static_cast<Reply*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // Cancelled only when the portal object is gone.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) (*then)(reply, error);
        if (reply) g_variant_unref(reply);
        g_clear_error(&error);
      },
      new Reply(std::move(then)));
}

void GlobalShortcutsPortal::ask_version() {
  if (!g_dbus_connection_get_unique_name(bus_)) {
    return finish(PortalAnswer::Kind::NotOffered, "no session bus");
  }
  // Asking the portal's well-known name starts it when it is activatable and not yet running.
  call(kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
       g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
       [this](GVariant* reply, GError* error) { on_version(reply, error); });
}

void GlobalShortcutsPortal::on_version(GVariant* reply, GError*) {
  guint32 version = 0;
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) version = g_variant_get_uint32(value);
    g_variant_unref(value);
  }
  if (version == 0) return finish(PortalAnswer::Kind::NotOffered, "no global shortcuts portal");
  // From here on the portal is spoken to, and heard from, under its unique name only.
  call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
       g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(s)"),
       [this](GVariant* reply, GError* error) { on_owner(reply, error); });
}

void GlobalShortcutsPortal::on_owner(GVariant* reply, GError* error) {
  if (!reply) {
    return finish(
        PortalAnswer::Kind::Failed,
        std::string("the global shortcuts portal left the session bus: ") + error->message);
  }
  const char* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  portal_owner_ = owner;
  create_session();
}

void GlobalShortcutsPortal::create_session() {
  const std::string token = next_token("request");
  const std::string session_token = next_token("session");
  session_timer_ = g_timeout_add(
      static_cast<guint>(session_timeout_.count()),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GlobalShortcutsPortal*>(data);
        self->session_timer_ = 0;
        self->finish(PortalAnswer::Kind::Failed, "the global shortcuts portal did not answer");
        return G_SOURCE_REMOVE;
      },
      this);
  request("CreateSession", g_variant_new("(@a{sv})", call_options(token, session_token.c_str())),
          token, &GlobalShortcutsPortal::on_session);
}

void GlobalShortcutsPortal::on_session(guint32 code, GVariant* results) {
  if (session_timer_) g_source_remove(std::exchange(session_timer_, 0));
  if (code != 0) {
    return finish(PortalAnswer::Kind::Failed, code == 1
                                                  ? "the desktop cancelled the shortcuts session"
                                                  : "the desktop refused a shortcuts session");
  }
  // Sent as a string by the portal for historical reasons; an object path is taken too.
  GVariant* handle = g_variant_lookup_value(results, "session_handle", nullptr);
  const bool usable = handle &&
                      (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
                       g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH)) &&
                      g_variant_is_object_path(g_variant_get_string(handle, nullptr));
  if (usable) session_ = g_variant_get_string(handle, nullptr);
  if (handle) g_variant_unref(handle);
  if (!usable) return finish(PortalAnswer::Kind::Failed, "the portal opened no shortcuts session");

  activated_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, portal_owner_.c_str(), kShortcutsInterface, "Activated", kPortalPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
         gpointer data) { static_cast<GlobalShortcutsPortal*>(data)->on_activated(parameters); },
      this, nullptr);
  bind();
}

void GlobalShortcutsPortal::bind() {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&properties, "{sv}", "description",
                        g_variant_new_string(shortcut_.description.c_str()));
  g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                        g_variant_new_string(shortcut_.preferred_trigger.c_str()));
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&shortcuts, "(sa{sv})", shortcut_.id.c_str(), &properties);
  const std::string token = next_token("request");
  request(
      "BindShortcuts",
      g_variant_new("(oa(sa{sv})s@a{sv})", session_.c_str(), &shortcuts, "", call_options(token)),
      token, &GlobalShortcutsPortal::on_bound);
}

void GlobalShortcutsPortal::on_bound(guint32 code, GVariant* results) {
  if (code == 1) return finish(PortalAnswer::Kind::Failed, "the user declined the shortcut");
  // The answer lists the shortcuts actually bound; the user may have left ours out.
  bool bound = false;
  if (code == 0) {
    if (GVariant* list =
            g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))) {
      GVariantIter iter;
      g_variant_iter_init(&iter, list);
      const char* id = nullptr;
      GVariant* properties = nullptr;
      while (!bound && g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        bound = shortcut_.id == id;
        g_variant_unref(properties);
      }
      g_variant_unref(list);
    }
  }
  if (!bound) return finish(PortalAnswer::Kind::Failed, "the desktop did not bind the shortcut");
  finish(PortalAnswer::Kind::Bound);
}

void GlobalShortcutsPortal::request(const char* method, GVariant* parameters,
                                    const std::string& token, ResponseStep then) {
  response_step_ = then;
  const std::string expected = request_path(bus_, token);
  listen_for_response(expected);
  call(portal_owner_.c_str(), kPortalPath, kShortcutsInterface, method, parameters,
       G_VARIANT_TYPE("(o)"), [this, expected](GVariant* reply, GError* error) {
         if (request_path_ != expected) return;  // answered already
         if (!reply) {
           return finish(PortalAnswer::Kind::Failed,
                         std::string("the global shortcuts portal failed: ") + error->message);
         }
         // A portal older than request tokens answers on a path of its own choosing.
         const char* handle = nullptr;
         g_variant_get(reply, "(&o)", &handle);
         if (expected != handle) listen_for_response(handle);
       });
}

void GlobalShortcutsPortal::listen_for_response(const std::string& path) {
  if (response_subscription_) g_dbus_connection_signal_unsubscribe(bus_, response_subscription_);
  request_path_ = path;
  response_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, portal_owner_.c_str(), "org.freedesktop.portal.Request", "Response", path.c_str(),
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
         gpointer data) { static_cast<GlobalShortcutsPortal*>(data)->on_response(parameters); },
      this, nullptr);
}

void GlobalShortcutsPortal::on_response(GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  g_dbus_connection_signal_unsubscribe(bus_, std::exchange(response_subscription_, 0));
  request_path_.clear();
  guint32 code = 0;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &code, &results);
  (this->*std::exchange(response_step_, nullptr))(code, results);
  g_variant_unref(results);
}

void GlobalShortcutsPortal::on_activated(GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  const char* session = nullptr;
  const char* id = nullptr;
  g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
  if (session_ == session && shortcut_.id == id) activated_();
}

void GlobalShortcutsPortal::finish(PortalAnswer::Kind kind, std::string description) {
  if (!done_) return;
  if (response_subscription_) {
    g_dbus_connection_signal_unsubscribe(bus_, std::exchange(response_subscription_, 0));
  }
  request_path_.clear();
  if (session_timer_) g_source_remove(std::exchange(session_timer_, 0));
  if (kind != PortalAnswer::Kind::Bound) {
    if (activated_subscription_) {
      g_dbus_connection_signal_unsubscribe(bus_, std::exchange(activated_subscription_, 0));
    }
    close_session();
  }
  auto done = std::exchange(done_, nullptr);
  done(PortalAnswer{kind, std::move(description)});
}

void GlobalShortcutsPortal::close_session() {
  if (session_.empty()) return;
  g_dbus_connection_call(bus_, portal_owner_.c_str(), session_.c_str(),
                         "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  session_.clear();
}

}  // namespace zelvo::shell

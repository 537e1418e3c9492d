#include "shell/global_shortcuts_portal.hpp"

#include <atomic>
#include <memory>
#include <utility>

namespace zelvo::shell {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRegistryInterface = "org.freedesktop.host.portal.Registry";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";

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

// Portals before 1.19 have no registry; they take every program as it comes.
bool without_registry(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

}  // namespace

GlobalShortcutsPortal::GlobalShortcutsPortal(GDBusConnection* bus, std::string app_id,
                                             PortalShortcut shortcut,
                                             std::function<void()> activated,
                                             std::function<void(PortalAnswer)> report,
                                             std::chrono::milliseconds session_timeout)
    : app_id_(std::move(app_id)),
      shortcut_(std::move(shortcut)),
      activated_(std::move(activated)),
      report_(std::move(report)),
      session_timeout_(session_timeout),
      bus_(G_DBUS_CONNECTION(g_object_ref(bus))) {
  if (!g_dbus_connection_get_unique_name(bus_)) {
    first_done_ = true;
    report_({PortalAnswer::Kind::NotOffered, "no session bus"});
    return;
  }
  // Asks the bus to start the portal when it is activatable and not yet running; from then on
  // its owner is followed, so that a portal that restarts is found again.
  owner_watch_ = g_bus_watch_name_on_connection(
      bus_, kPortalName, G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
      [](GDBusConnection*, const char*, const char* owner, gpointer data) {
        static_cast<GlobalShortcutsPortal*>(data)->on_owner_appeared(owner);
      },
      [](GDBusConnection*, const char*, gpointer data) {
        static_cast<GlobalShortcutsPortal*>(data)->on_owner_vanished();
      },
      this, nullptr);
}

GlobalShortcutsPortal::~GlobalShortcutsPortal() {
  if (owner_watch_) g_bus_unwatch_name(owner_watch_);
  drop(true);
  g_object_unref(bus_);
}

void GlobalShortcutsPortal::on_owner_appeared(const char* owner) {
  // GDBus tells a change of owner as the old one vanishing, then the new one appearing.
  portal_owner_ = owner;
  if (!std::exchange(first_done_, true)) return start_attempt(false);
  if (rebind_) start_attempt(true);
}

void GlobalShortcutsPortal::on_owner_vanished() {
  portal_owner_.clear();
  if (!std::exchange(first_done_, true)) {
    return report_({PortalAnswer::Kind::NotOffered, "no global shortcuts portal"});
  }
  if (attempting_ && !again_) {
    return finish(PortalAnswer::Kind::Failed, "the global shortcuts portal left the session bus");
  }
  // A shortcut bound, or being bound again, waits for the portal's return.
  if (attempting_ || bound_) {
    attempting_ = bound_ = false;
    rebind_ = true;
    drop(false);
  }
}

void GlobalShortcutsPortal::start_attempt(bool again) {
  attempting_ = true;
  again_ = again;
  id_refused_.clear();
  attempt_ = g_cancellable_new();
  // A portal process takes the id once per connection; the same process keeps it.
  if (registered_with_ == portal_owner_) return ask_version();
  register_app();
}

void GlobalShortcutsPortal::call(const char* destination, const char* path, const char* interface,
                                 const char* method, GVariant* parameters,
                                 const GVariantType* reply_type, Reply then) {
  g_dbus_connection_call(
      bus_, destination, path, interface, method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE,
      -1, attempt_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reply> then(static_cast<Reply*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // Cancelled only when the attempt was given up or the portal object is gone.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) (*then)(reply, error);
        if (reply) g_variant_unref(reply);
        g_clear_error(&error);
      },
      new Reply(std::move(then)));
}

void GlobalShortcutsPortal::register_app() {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  call(portal_owner_.c_str(), kPortalPath, kRegistryInterface, "Register",
       g_variant_new("(s@a{sv})", app_id_.c_str(), g_variant_builder_end(&options)), nullptr,
       [this](GVariant* reply, GError* error) {
         // A portal before 1.21 may take the program all the same; a later one says so itself.
         if (!reply && !without_registry(error)) {
           id_refused_ =
               "; the portal refused the application id " + app_id_ + ": " + error->message;
         }
         registered_with_ = portal_owner_;
         ask_version();
       });
}

void GlobalShortcutsPortal::ask_version() {
  call(portal_owner_.c_str(), kPortalPath, "org.freedesktop.DBus.Properties", "Get",
       g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
       [this](GVariant* reply, GError*) {
         guint32 version = 0;
         if (reply) {
           GVariant* value = nullptr;
           g_variant_get(reply, "(v)", &value);
           if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
             version = g_variant_get_uint32(value);
           }
           g_variant_unref(value);
         }
         if (version == 0) {
           return finish(PortalAnswer::Kind::NotOffered, "no global shortcuts portal");
         }
         create_session();
       });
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

  activated_subscription_ = subscribe(kShortcutsInterface, "Activated", kPortalPath,
                                      &GlobalShortcutsPortal::on_activated);
  closed_subscription_ = subscribe(kSessionInterface, "Closed", session_.c_str(),
                                   &GlobalShortcutsPortal::on_session_closed);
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
  if (code == 1) return finish(PortalAnswer::Kind::Declined, "the user declined the shortcut");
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

void GlobalShortcutsPortal::on_session_closed(GVariant*) {
  // The portal ended the session (its desktop side restarted, say): nothing is to be closed.
  session_.clear();
  if (attempting_) {
    return finish(PortalAnswer::Kind::Failed, "the desktop closed the shortcuts session");
  }
  if (!bound_) return;
  bound_ = false;
  drop(false);
  start_attempt(true);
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
  response_subscription_ = subscribe("org.freedesktop.portal.Request", "Response", path.c_str(),
                                     &GlobalShortcutsPortal::on_response);
}

guint GlobalShortcutsPortal::subscribe(const char* interface, const char* member, const char* path,
                                       SignalHandler handler) {
  struct Target {
    GlobalShortcutsPortal* self;
    SignalHandler handler;
  };
  // Heard from the portal's present owner only: anyone on the bus can send a signal.
  return g_dbus_connection_signal_subscribe(
      bus_, portal_owner_.c_str(), interface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
         gpointer data) {
        auto* target = static_cast<Target*>(data);
        (target->self->*target->handler)(parameters);
      },
      new Target{this, handler}, [](gpointer data) { delete static_cast<Target*>(data); });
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
  if (bound_ && session_ == session && shortcut_.id == id) activated_();
}

void GlobalShortcutsPortal::finish(PortalAnswer::Kind kind, std::string description) {
  if (!attempting_) return;
  attempting_ = false;
  rebind_ = false;
  bound_ = kind == PortalAnswer::Kind::Bound;
  // Bound once the last Response came: the session and its subscriptions are all that is left.
  if (!bound_) {
    drop(true);
    description += id_refused_;
  }
  report_(PortalAnswer{kind, std::move(description), again_});
}

void GlobalShortcutsPortal::drop(bool close) {
  if (attempt_) {
    g_cancellable_cancel(attempt_);
    g_clear_object(&attempt_);
  }
  for (guint* subscription :
       {&response_subscription_, &activated_subscription_, &closed_subscription_}) {
    if (*subscription) g_dbus_connection_signal_unsubscribe(bus_, std::exchange(*subscription, 0));
  }
  request_path_.clear();
  response_step_ = nullptr;
  if (session_timer_) g_source_remove(std::exchange(session_timer_, 0));
  if (close && !session_.empty() && !portal_owner_.empty()) {
    g_dbus_connection_call(bus_, portal_owner_.c_str(), session_.c_str(), kSessionInterface,
                           "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                           nullptr);
  }
  session_.clear();
}

}  // namespace zelvo::shell

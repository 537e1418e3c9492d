#include "shell/global_shortcuts_portal.hpp"

#include <atomic>
#include <memory>
#include <optional>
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

// The same at every start: Plasma 5 names the program's shortcuts after it (a program outside a
// sandbox has no application id there) and keeps them under that name, so a token of another
// start would find the key taken by this one's.
std::string session_token_of(const std::string& app_id) {
  std::string token = app_id;
  for (char& c : token) {
    if (!g_ascii_isalnum(c)) c = '_';
  }
  return token;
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

// The options of a portal call: its request token, and for a new session the session's token
// and the shortcuts to bind with it.
GVariant* call_options(const std::string& token, const char* session_token = nullptr,
                       GVariant* shortcuts = nullptr) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  if (session_token) {
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token));
  }
  if (shortcuts) g_variant_builder_add(&options, "{sv}", "shortcuts", shortcuts);
  return g_variant_builder_end(&options);
}

GVariant* shortcut_list(const PortalShortcut& shortcut) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&properties, "{sv}", "description",
                        g_variant_new_string(shortcut.description.c_str()));
  g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                        g_variant_new_string(shortcut.preferred_trigger.c_str()));
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&shortcuts, "(sa{sv})", shortcut.id.c_str(), &properties);
  return g_variant_builder_end(&shortcuts);
}

// Whether a Response's results list the shortcut as bound: the user, or the desktop, may have
// left it out.
bool lists_shortcut(GVariant* results, const std::string& id) {
  GVariant* list = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (!list) return false;
  bool listed = false;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char* listed_id = nullptr;
  GVariant* properties = nullptr;
  while (!listed && g_variant_iter_next(&iter, "(&s@a{sv})", &listed_id, &properties)) {
    listed = id == listed_id;
    g_variant_unref(properties);
  }
  g_variant_unref(list);
  return listed;
}

// The session a CreateSession answer names. Sent as a string by the portal for historical
// reasons; an object path is taken too.
std::optional<std::string> session_handle_of(GVariant* results) {
  GVariant* handle = g_variant_lookup_value(results, "session_handle", nullptr);
  if (!handle) return std::nullopt;
  std::optional<std::string> session;
  if ((g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
       g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH)) &&
      g_variant_is_object_path(g_variant_get_string(handle, nullptr))) {
    session = g_variant_get_string(handle, nullptr);
  }
  g_variant_unref(handle);
  return session;
}

// Portals before 1.19 have no registry; they take every program as it comes.
bool without_registry(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

guint timeout_ms(std::chrono::milliseconds timeout) {
  return static_cast<guint>(timeout.count());
}

}  // namespace

bool AttemptBound::take() {
  const gint64 now = g_get_monotonic_time();
  const gint64 period = std::chrono::duration_cast<std::chrono::microseconds>(period_).count();
  while (!made_.empty() && now - made_.front() >= period)
    made_.pop_front();
  if (std::ssize(made_) >= max_) return false;
  made_.push_back(now);
  return true;
}

GlobalShortcutsPortal::GlobalShortcutsPortal(GDBusConnection* bus, std::string app_id,
                                             PortalShortcut shortcut, PortalSettings settings,
                                             PortalEvents events)
    : app_id_(std::move(app_id)),
      shortcut_(std::move(shortcut)),
      settings_(settings),
      events_(std::move(events)),
      bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      lifetime_(g_cancellable_new()),
      rebinds_(settings.max_rebinds, settings.rebind_period) {
  if (!g_dbus_connection_get_unique_name(bus_)) {
    phase_ = Phase::Resting;
    tell(PortalAnswer::Kind::NotOffered, "no session bus");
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
  g_cancellable_cancel(lifetime_);
  stop_restarting();
  forget_late_session();
  drop(true);
  g_object_unref(lifetime_);
  g_object_unref(bus_);
}

void GlobalShortcutsPortal::on_owner_appeared(const char* owner) {
  // GDBus tells a change of owner as the old one vanishing, then the new one appearing.
  portal_owner_ = owner;
  switch (phase_) {
    case Phase::Waiting:
    case Phase::Restarting:
      stop_restarting();
      return start_attempt();
    case Phase::Resting:
      if (ask_on_return_) start_attempt();
      return;
    case Phase::Attempting:
    case Phase::Bound:
      return;
  }
}

void GlobalShortcutsPortal::on_owner_vanished() {
  portal_owner_.clear();
  // A session the portal might still have opened went with it.
  forget_late_session();
  switch (phase_) {
    case Phase::Waiting:
      return rest_without_portal(PortalAnswer::Kind::NotOffered, "no global shortcuts portal");
    case Phase::Attempting:
    case Phase::Bound:
      // Gone with the portal: its session, and whatever the attempt waited for.
      drop(false);
      // A portal that keeps dying is not started over and over.
      if (restart_asked_) {
        return rest_without_portal(PortalAnswer::Kind::Failed,
                                   "the global shortcuts portal left the session bus again");
      }
      // Nor one that dies after each binding.
      if (!rebinds_.take()) {
        return rest_without_portal(PortalAnswer::Kind::Failed,
                                   "the global shortcuts portal kept leaving the session bus");
      }
      return restart();
    case Phase::Restarting:
    case Phase::Resting:
      return;
  }
}

// The bus starts a portal only when something calls it, so a portal that left is started again
// here: otherwise the shortcut would stay dead until another program happened to call one.
void GlobalShortcutsPortal::restart() {
  phase_ = Phase::Restarting;
  restart_asked_ = true;
  restarting_ = g_cancellable_new();
  restart_timer_ = g_timeout_add(
      timeout_ms(settings_.restart_timeout),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GlobalShortcutsPortal*>(data);
        self->restart_timer_ = 0;
        self->rest_without_portal(PortalAnswer::Kind::Failed,
                                  "the global shortcuts portal left the session bus and did not "
                                  "come back");
        return G_SOURCE_REMOVE;
      },
      this);
  call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
       "StartServiceByName", g_variant_new("(su)", kPortalName, 0u), G_VARIANT_TYPE("(u)"),
       restarting_, static_cast<int>(settings_.restart_timeout.count()),
       [this](GVariant* reply, GError* error) {
         // Started: its name's new owner is told by the watch.
         if (reply) return;
         rest_without_portal(PortalAnswer::Kind::Failed,
                             std::string("the global shortcuts portal left the session bus and "
                                         "could not be started again: ") +
                                 error->message);
       });
}

void GlobalShortcutsPortal::stop_restarting() {
  if (restart_timer_) g_source_remove(std::exchange(restart_timer_, 0));
  if (restarting_) {
    g_cancellable_cancel(restarting_);
    g_clear_object(&restarting_);
  }
}

void GlobalShortcutsPortal::start_attempt() {
  phase_ = Phase::Attempting;
  ask_on_return_ = false;
  ask_session_again_ = !registered_with_.empty() && registered_with_ != portal_owner_;
  id_refused_.clear();
  attempt_ = g_cancellable_new();
  // A portal process takes the id once per connection; the same process keeps it.
  if (registered_with_ == portal_owner_) return ask_version();
  register_app();
}

void GlobalShortcutsPortal::call(const char* destination, const char* path, const char* interface,
                                 const char* method, GVariant* parameters,
                                 const GVariantType* reply_type, GCancellable* cancellable,
                                 int timeout_ms, Reply then) {
  g_dbus_connection_call(
      bus_, destination, path, interface, method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE,
      timeout_ms, cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reply> then(static_cast<Reply*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // Cancelled only when what the call was for was given up, or the portal object is gone.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) (*then)(reply, error);
        if (reply) g_variant_unref(reply);
        g_clear_error(&error);
      },
      new Reply(std::move(then)));
}

void GlobalShortcutsPortal::call_portal(const char* interface, const char* method,
                                        GVariant* parameters, const GVariantType* reply_type,
                                        Reply then) {
  call(portal_owner_.c_str(), kPortalPath, interface, method, parameters, reply_type, attempt_, -1,
       std::move(then));
}

void GlobalShortcutsPortal::register_app() {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  call_portal(kRegistryInterface, "Register",
              g_variant_new("(s@a{sv})", app_id_.c_str(), g_variant_builder_end(&options)), nullptr,
              [this](GVariant* reply, GError* error) {
                // A portal before 1.21 may take the program all the same; a later one says so
                // itself.
                if (!reply && !without_registry(error)) {
                  id_refused_ =
                      "; the portal refused the application id " + app_id_ + ": " + error->message;
                }
                registered_with_ = portal_owner_;
                ask_version();
              });
}

void GlobalShortcutsPortal::ask_version() {
  call_portal("org.freedesktop.DBus.Properties", "Get",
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
  // Plasma 5 binds the session's shortcuts as it opens it.
  if (events_.binding) events_.binding();
  const std::string token = next_token("request");
  const std::string session_token = session_token_of(app_id_);
  session_timer_ = g_timeout_add(
      timeout_ms(settings_.session_timeout),
      [](gpointer data) -> gboolean {
        static_cast<GlobalShortcutsPortal*>(data)->give_up_session();
        return G_SOURCE_REMOVE;
      },
      this);
  request("CreateSession",
          g_variant_new("(@a{sv})",
                        call_options(token, session_token.c_str(), shortcut_list(shortcut_))),
          token, &GlobalShortcutsPortal::on_session);
}

void GlobalShortcutsPortal::on_session(guint32 code, GVariant* results) {
  if (session_timer_) g_source_remove(std::exchange(session_timer_, 0));
  // The desktop's side of a portal that died may still hold the session it opened for this
  // connection, under the same handle, and the key with it (Plasma 5): the new portal refuses the
  // session and ends that one, so asking once more finds the way clear.
  if (code == 2 && std::exchange(ask_session_again_, false)) return create_session();
  if (code != 0) {
    return finish(PortalAnswer::Kind::Failed, code == 1
                                                  ? "the desktop cancelled the shortcuts session"
                                                  : "the desktop refused a shortcuts session");
  }
  auto handle = session_handle_of(results);
  if (!handle) return finish(PortalAnswer::Kind::Failed, "the portal opened no shortcuts session");
  take_session(std::move(*handle), results);
}

void GlobalShortcutsPortal::take_session(std::string session, GVariant* results) {
  session_ = std::move(session);
  activated_subscription_ = subscribe(kShortcutsInterface, "Activated", kPortalPath,
                                      &GlobalShortcutsPortal::on_activated);
  closed_subscription_ = subscribe(kSessionInterface, "Closed", session_.c_str(),
                                   &GlobalShortcutsPortal::on_session_closed);
  if (lists_shortcut(results, shortcut_.id)) return finish(PortalAnswer::Kind::Bound);
  if (settings_.binds_only_on_session) {
    // A portal from 1.17 on does not pass the session's shortcuts on to the desktop.
    return finish(PortalAnswer::Kind::Failed,
                  "the desktop binds shortcuts only as a session opens, and its portal did not "
                  "pass ours on");
  }
  bind();
}

void GlobalShortcutsPortal::give_up_session() {
  session_timer_ = 0;
  // The portal may still open the session, and the desktop bind the key with it, after the key
  // has gone to the grab: its answer is still listened for.
  forget_late_session();
  late_request_path_ = std::exchange(request_path_, {});
  late_subscription_ = std::exchange(response_subscription_, 0);
  finish(PortalAnswer::Kind::Failed, "the global shortcuts portal did not answer");
}

void GlobalShortcutsPortal::on_late_session(guint32 code, GVariant* results) {
  forget_late_session();
  auto session = code == 0 ? session_handle_of(results) : std::nullopt;
  if (!session || portal_owner_.empty()) return;
  // Beside a grab that holds the key everywhere, the session would only hold it a second time.
  if (events_.held_everywhere && events_.held_everywhere()) return send_close(*session);
  // Otherwise it is the only binding that reaches everywhere: taken as an answer in time is, once
  // the grab is let go.
  phase_ = Phase::Attempting;
  attempt_ = g_cancellable_new();
  if (events_.binding) events_.binding();
  take_session(std::move(*session), results);
}

void GlobalShortcutsPortal::forget_late_session() {
  if (late_subscription_) {
    g_dbus_connection_signal_unsubscribe(bus_, std::exchange(late_subscription_, 0));
  }
  late_request_path_.clear();
}

void GlobalShortcutsPortal::send_close(const std::string& session) {
  g_dbus_connection_call(bus_, portal_owner_.c_str(), session.c_str(), kSessionInterface, "Close",
                         nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void GlobalShortcutsPortal::bind() {
  const std::string token = next_token("request");
  request("BindShortcuts",
          g_variant_new("(o@a(sa{sv})s@a{sv})", session_.c_str(), shortcut_list(shortcut_), "",
                        call_options(token)),
          token, &GlobalShortcutsPortal::on_bound);
}

void GlobalShortcutsPortal::on_bound(guint32 code, GVariant* results) {
  if (code == 1) return finish(PortalAnswer::Kind::Declined, "the user declined the shortcut");
  if (code != 0 || !lists_shortcut(results, shortcut_.id)) {
    return finish(PortalAnswer::Kind::Failed, "the desktop did not bind the shortcut");
  }
  finish(PortalAnswer::Kind::Bound);
}

void GlobalShortcutsPortal::on_session_closed(const char*, GVariant*) {
  // The portal ended the session (its desktop side restarted, say): nothing is to be closed.
  session_.clear();
  if (phase_ == Phase::Attempting) {
    return finish(PortalAnswer::Kind::Failed, "the desktop closed the shortcuts session");
  }
  if (phase_ != Phase::Bound) return;
  drop(false);
  // One that closes every session it binds (a desktop side that crashes at each bind, say) would
  // be asked over and over.
  if (!rebinds_.take()) {
    return rest_without_portal(PortalAnswer::Kind::Failed,
                               "the global shortcuts portal kept closing the shortcuts session");
  }
  start_attempt();
}

void GlobalShortcutsPortal::request(const char* method, GVariant* parameters,
                                    const std::string& token, ResponseStep then) {
  response_step_ = then;
  const std::string expected = request_path(bus_, token);
  listen_for_response(expected);
  call_portal(kShortcutsInterface, method, parameters, G_VARIANT_TYPE("(o)"),
              [this, expected](GVariant* reply, GError* error) {
                if (request_path_ != expected) return;  // answered already
                if (!reply) {
                  return finish(
                      PortalAnswer::Kind::Failed,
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
      [](GDBusConnection*, const char*, const char* path, const char*, const char*,
         GVariant* parameters, gpointer data) {
        auto* target = static_cast<Target*>(data);
        (target->self->*target->handler)(path, parameters);
      },
      new Target{this, handler}, [](gpointer data) { delete static_cast<Target*>(data); });
}

void GlobalShortcutsPortal::on_response(const char* path, GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  guint32 code = 0;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &code, &results);
  if (path == late_request_path_) {
    on_late_session(code, results);
  } else {
    g_dbus_connection_signal_unsubscribe(bus_, std::exchange(response_subscription_, 0));
    request_path_.clear();
    (this->*std::exchange(response_step_, nullptr))(code, results);
  }
  g_variant_unref(results);
}

void GlobalShortcutsPortal::on_activated(const char*, GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
  const char* session = nullptr;
  const char* id = nullptr;
  g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
  if (phase_ == Phase::Bound && session_ == session && shortcut_.id == id) events_.activated();
}

void GlobalShortcutsPortal::finish(PortalAnswer::Kind kind, std::string description) {
  if (phase_ != Phase::Attempting) return;
  if (kind == PortalAnswer::Kind::Bound) {
    phase_ = Phase::Bound;
    restart_asked_ = false;
    return tell(kind, {});
  }
  phase_ = Phase::Resting;
  description += id_refused_;
  drop(true, [this, kind, description = std::move(description)]() mutable {
    tell(kind, std::move(description));
  });
}

void GlobalShortcutsPortal::rest_without_portal(PortalAnswer::Kind kind, std::string description) {
  stop_restarting();
  phase_ = Phase::Resting;
  ask_on_return_ = true;
  tell(kind, std::move(description));
}

void GlobalShortcutsPortal::tell(PortalAnswer::Kind kind, std::string description) {
  const bool again = std::exchange(answered_, true);
  events_.report(PortalAnswer{kind, std::move(description), again});
}

void GlobalShortcutsPortal::drop(bool close, std::function<void()> then) {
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
  const std::string session = std::exchange(session_, {});
  if (!close || session.empty() || portal_owner_.empty()) {
    if (then) then();
    return;
  }
  // On the way out: sent, and not waited for.
  if (!then) return send_close(session);
  call(portal_owner_.c_str(), session.c_str(), kSessionInterface, "Close", nullptr, nullptr,
       lifetime_, static_cast<int>(settings_.session_timeout.count()),
       [then = std::move(then)](GVariant*, GError*) { then(); });
}

}  // namespace zelvo::shell

#pragma once

// One shortcut bound through the desktop portal's global shortcuts interface, over GDBus. The
// portal answers every step later, on a Request object's Response signal (and BindShortcuts may
// first ask the user), so everything here is asynchronous on the creating thread's main context.
//
// Portals from 1.21 on refuse a program outside a sandbox that has not said which application it
// is, and take that word only as the first thing a connection asks of them: the application id
// is registered before anything else is asked, so the connection should be one that nothing else
// in the process uses to call a portal.

#include <gio/gio.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>

namespace zelvo::shell {

struct PortalShortcut {
  std::string id;
  std::string description;
  // In the freedesktop shortcuts notation ("CTRL+ALT+SHIFT+space").
  std::string preferred_trigger;
};

struct PortalSettings {
  // Plasma 5: its desktop side binds only the shortcuts named when the session is opened, and
  // its BindShortcuts binds nothing and opens System Settings instead; so it is never called.
  bool binds_only_on_session = false;
  // The portal opens a session without asking anyone, so a session not opened in this time
  // counts as a failure; binding may wait on the user and has no limit.
  std::chrono::milliseconds session_timeout = std::chrono::seconds(25);
  // How long a portal that left the bus is waited for once the bus was asked to start it again.
  std::chrono::milliseconds restart_timeout = std::chrono::seconds(10);
  // A portal that keeps leaving the bus, or closing the session, is asked to bind again at most
  // this many times within this period, all reasons counted together: each time may bring a
  // confirmation or a settings window. A binding that lasts the whole period starts the count
  // again.
  int max_rebinds = 3;
  std::chrono::milliseconds rebind_period = std::chrono::minutes(5);
};

// So many attempts within a period, counted over a sliding window: an attempt older than the
// period no longer counts.
class AttemptBound {
 public:
  AttemptBound(int max, std::chrono::milliseconds period) : max_(max), period_(period) {}
  // Counts an attempt made now, unless the bound is reached: whether it may be made.
  bool take();

 private:
  int max_;
  std::chrono::milliseconds period_;
  std::deque<gint64> made_;  // monotonic µs
};

struct PortalAnswer {
  enum class Kind {
    Bound,
    // The session bus has no portal, or one without global shortcuts.
    NotOffered,
    // The user said no to the shortcut: nothing else is to be tried.
    Declined,
    Failed,
  };
  Kind kind = Kind::Failed;
  std::string description;  // why, when not bound
  // Not the first answer: the shortcut is bound anew, or lost, after the portal came back or
  // closed the session.
  bool again = false;
};

// What the portal object tells its owner, each from the main context.
struct PortalEvents {
  // A press of the bound shortcut, from the portal's present owner, for this session.
  std::function<void()> activated;
  // Each outcome: the first attempt's, then each time the shortcut is bound anew or lost.
  std::function<void(PortalAnswer)> report;
  // Just before the portal is asked to bind: a key grabbed in its place must be let go first.
  std::function<void()> binding;
  // Whether the key is held everywhere in the portal's place (an X11 grab): a session the portal
  // opens after the program stopped waiting for it is then closed rather than taken.
  std::function<bool()> held_everywhere;
};

// Registers the application, opens a session with the shortcut and, where the session did not
// bind it already, binds it. A portal that leaves the bus is started again through the bus and
// asked again once it is back; one that closes the session is asked again at once; both a
// bounded number of times. When no portal answers for the program (it left and did not come back
// in time) or keeps none of its bindings, the first portal that appears later is asked again. A
// session opened after the program stopped waiting for it is closed as its answer comes where the
// key is held everywhere without it, and taken otherwise. The session is closed when the object
// goes.
class GlobalShortcutsPortal {
 public:
  GlobalShortcutsPortal(GDBusConnection* bus, std::string app_id, PortalShortcut shortcut,
                        PortalSettings settings, PortalEvents events);
  ~GlobalShortcutsPortal();
  GlobalShortcutsPortal(const GlobalShortcutsPortal&) = delete;
  GlobalShortcutsPortal& operator=(const GlobalShortcutsPortal&) = delete;

 private:
  enum class Phase {
    Waiting,     // for the first word on the portal's name
    Attempting,  // registering, opening the session, binding
    Bound,
    Restarting,  // the portal left; the bus was asked to start it again
    Resting,     // answered, not bound
  };
  using ResponseStep = void (GlobalShortcutsPortal::*)(guint32 code, GVariant* results);
  using Reply = std::function<void(GVariant* reply, GError* error)>;
  using SignalHandler = void (GlobalShortcutsPortal::*)(const char* path, GVariant* parameters);

  void on_owner_appeared(const char* owner);
  void on_owner_vanished();
  void restart();

  void start_attempt();
  void register_app();
  void ask_version();
  void create_session();
  void on_session(guint32 code, GVariant* results);
  // Follows the session `results` opened, and binds where it did not bind already.
  void take_session(std::string session, GVariant* results);
  // The session's answer is waited for no longer, but listened for still.
  void give_up_session();
  void on_late_session(guint32 code, GVariant* results);
  void forget_late_session();
  // Asks the portal to close `session`, waiting for nothing.
  void send_close(const std::string& session);
  void bind();
  void on_bound(guint32 code, GVariant* results);
  void on_session_closed(const char* path, GVariant* parameters);

  // `then` gets the reply or the error, never once `cancellable` is cancelled.
  void call(const char* destination, const char* path, const char* interface, const char* method,
            GVariant* parameters, const GVariantType* reply_type, GCancellable* cancellable,
            int timeout_ms, Reply then);
  // A call to the portal's present owner within the present attempt.
  void call_portal(const char* interface, const char* method, GVariant* parameters,
                   const GVariantType* reply_type, Reply then);
  // Calls a portal method that answers through a Request object, listening for its Response
  // before the call is made.
  void request(const char* method, GVariant* parameters, const std::string& token,
               ResponseStep then);
  void listen_for_response(const std::string& path);
  void on_response(const char* path, GVariant* parameters);
  void on_activated(const char* path, GVariant* parameters);
  guint subscribe(const char* interface, const char* member, const char* path,
                  SignalHandler handler);
  // Ends the present attempt. Not bound, the session is closed before the answer is told, so
  // that whatever takes the key next finds it free.
  void finish(PortalAnswer::Kind kind, std::string description = {});
  // No portal answers for the program, or none keeps its binding: told at once, and asked again
  // when a portal appears anew.
  void rest_without_portal(PortalAnswer::Kind kind, std::string description);
  void tell(PortalAnswer::Kind kind, std::string description);
  // Ends what the present attempt or binding holds: calls, subscriptions, timers, session.
  // `close` asks the portal to close the session (pointless once the portal has gone); `then`
  // runs once it has (at once when there is nothing to close).
  void drop(bool close, std::function<void()> then = {});
  void stop_restarting();

  std::string app_id_;
  PortalShortcut shortcut_;
  PortalSettings settings_;
  PortalEvents events_;
  GDBusConnection* bus_;
  GCancellable* lifetime_;  // cancelled when the object goes
  guint owner_watch_ = 0;
  std::string portal_owner_;
  // The portal owner the application id was offered to: a portal takes it once per connection.
  std::string registered_with_;
  std::string id_refused_;  // why, when the present attempt's offer was refused
  Phase phase_ = Phase::Waiting;
  bool answered_ = false;           // a first answer was told
  bool ask_on_return_ = false;      // resting because no portal answered
  bool restart_asked_ = false;      // since the shortcut was last bound
  bool ask_session_again_ = false;  // once, when a new portal refuses the session
  AttemptBound rebinds_;            // restarts of the portal and new sessions after a close
  GCancellable* attempt_ = nullptr;
  GCancellable* restarting_ = nullptr;
  std::string session_;
  std::string request_path_;
  ResponseStep response_step_ = nullptr;
  guint response_subscription_ = 0;
  // The Request of a session given up on, whose answer is still listened for.
  std::string late_request_path_;
  guint late_subscription_ = 0;
  guint activated_subscription_ = 0;
  guint closed_subscription_ = 0;
  guint session_timer_ = 0;
  guint restart_timer_ = 0;
};

}  // namespace zelvo::shell

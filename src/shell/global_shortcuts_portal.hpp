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
#include <functional>
#include <string>

namespace zelvo::shell {

struct PortalShortcut {
  std::string id;
  std::string description;
  // In the freedesktop shortcuts notation ("CTRL+ALT+SHIFT+space").
  std::string preferred_trigger;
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
  // Binding again after the portal came back (or closed the session) while the shortcut was bound.
  bool again = false;
};

// Registers the application, opens a session and binds the one shortcut. `report` runs from the
// main context with each outcome: once for the first attempt, and again each time the shortcut,
// once bound, is lost and bound anew (the portal restarted, or it closed the session). `activated`
// runs on each press while bound. A press counts only when the portal's present owner sends it,
// for this session and this shortcut. The session is closed when the object goes.
class GlobalShortcutsPortal {
 public:
  // The portal opens a session without asking anyone, so a session not opened within
  // `session_timeout` counts as a failure; binding may wait on the user and has no limit.
  GlobalShortcutsPortal(GDBusConnection* bus, std::string app_id, PortalShortcut shortcut,
                        std::function<void()> activated, std::function<void(PortalAnswer)> report,
                        std::chrono::milliseconds session_timeout = std::chrono::seconds(25));
  ~GlobalShortcutsPortal();
  GlobalShortcutsPortal(const GlobalShortcutsPortal&) = delete;
  GlobalShortcutsPortal& operator=(const GlobalShortcutsPortal&) = delete;

 private:
  using ResponseStep = void (GlobalShortcutsPortal::*)(guint32 code, GVariant* results);
  using Reply = std::function<void(GVariant* reply, GError* error)>;
  using SignalHandler = void (GlobalShortcutsPortal::*)(GVariant* parameters);

  void on_owner_appeared(const char* owner);
  void on_owner_vanished();

  void start_attempt(bool again);
  void register_app();
  void ask_version();
  void create_session();
  void on_session(guint32 code, GVariant* results);
  void bind();
  void on_bound(guint32 code, GVariant* results);
  void on_session_closed(GVariant* parameters);

  // `then` gets the reply or the error, never after the attempt was given up or this object is
  // gone.
  void call(const char* destination, const char* path, const char* interface, const char* method,
            GVariant* parameters, const GVariantType* reply_type, Reply then);
  // Calls a portal method that answers through a Request object, listening for its Response
  // before the call is made.
  void request(const char* method, GVariant* parameters, const std::string& token,
               ResponseStep then);
  void listen_for_response(const std::string& path);
  void on_response(GVariant* parameters);
  void on_activated(GVariant* parameters);
  guint subscribe(const char* interface, const char* member, const char* path,
                  SignalHandler handler);
  void finish(PortalAnswer::Kind kind, std::string description = {});
  // Ends what the present attempt or binding holds: calls, subscriptions, timer, session.
  // `close` asks the portal to close the session (pointless once the portal has gone).
  void drop(bool close);

  std::string app_id_;
  PortalShortcut shortcut_;
  std::function<void()> activated_;
  std::function<void(PortalAnswer)> report_;
  std::chrono::milliseconds session_timeout_;
  GDBusConnection* bus_;
  guint owner_watch_ = 0;
  std::string portal_owner_;
  // The portal owner the application id was offered to: a portal takes it once per connection.
  std::string registered_with_;
  std::string id_refused_;   // why, when the present attempt's offer was refused
  bool first_done_ = false;  // the first attempt has been started or answered for
  bool attempting_ = false;
  bool again_ = false;  // the present attempt binds again
  bool bound_ = false;
  bool rebind_ = false;  // bound once, then lost: bind again when the portal is back
  GCancellable* attempt_ = nullptr;
  std::string session_;
  std::string request_path_;
  ResponseStep response_step_ = nullptr;
  guint response_subscription_ = 0;
  guint activated_subscription_ = 0;
  guint closed_subscription_ = 0;
  guint session_timer_ = 0;
};

}  // namespace zelvo::shell

#pragma once

// One shortcut bound through the desktop portal's global shortcuts interface, over GDBus. The
// portal answers every step later, on a Request object's Response signal (and BindShortcuts may
// first ask the user), so everything here is asynchronous on the creating thread's main context.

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
    Failed,
  };
  Kind kind = Kind::Failed;
  std::string description;  // why, when not bound
};

// Asks whether the portal offers global shortcuts, opens a session and binds the one shortcut.
// `done` runs once, from the main context, with the outcome; `activated` on each press from then
// on. A press counts only when the portal's own bus name sends it, for this session and this
// shortcut. The session is closed when the object goes.
class GlobalShortcutsPortal {
 public:
  // The portal opens a session without asking anyone, so a session not opened within
  // `session_timeout` counts as a failure; binding may wait on the user and has no limit.
  GlobalShortcutsPortal(GDBusConnection* bus, PortalShortcut shortcut,
                        std::function<void()> activated, std::function<void(PortalAnswer)> done,
                        std::chrono::milliseconds session_timeout = std::chrono::seconds(25));
  ~GlobalShortcutsPortal();
  GlobalShortcutsPortal(const GlobalShortcutsPortal&) = delete;
  GlobalShortcutsPortal& operator=(const GlobalShortcutsPortal&) = delete;

 private:
  using ResponseStep = void (GlobalShortcutsPortal::*)(guint32 code, GVariant* results);
  using Reply = std::function<void(GVariant* reply, GError* error)>;

  void ask_version();
  void on_version(GVariant* reply, GError* error);
  void on_owner(GVariant* reply, GError* error);
  void create_session();
  void on_session(guint32 code, GVariant* results);
  void bind();
  void on_bound(guint32 code, GVariant* results);

  // `then` gets the reply or the error, never after this object is gone.
  void call(const char* destination, const char* path, const char* interface, const char* method,
            GVariant* parameters, const GVariantType* reply_type, Reply then);
  // Calls a portal method that answers through a Request object, listening for its Response
  // before the call is made.
  void request(const char* method, GVariant* parameters, const std::string& token,
               ResponseStep then);
  void listen_for_response(const std::string& path);
  void on_response(GVariant* parameters);
  void on_activated(GVariant* parameters);
  void finish(PortalAnswer::Kind kind, std::string description = {});
  void close_session();

  GDBusConnection* bus_;
  PortalShortcut shortcut_;
  std::function<void()> activated_;
  std::function<void(PortalAnswer)> done_;
  std::chrono::milliseconds session_timeout_;
  GCancellable* cancellable_;
  std::string portal_owner_;
  std::string session_;
  std::string request_path_;
  ResponseStep response_step_ = nullptr;
  guint response_subscription_ = 0;
  guint activated_subscription_ = 0;
  guint session_timer_ = 0;
};

}  // namespace zelvo::shell

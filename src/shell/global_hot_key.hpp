#pragma once

// The global hot key: through the desktop portal where the session bus offers global shortcuts
// (Wayland desktops, and some X11 ones), otherwise through an X11 key grab.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/global_shortcuts_portal.hpp"

namespace zelvo::shell {

// The one shortcut as the portal shows it to the user.
inline constexpr std::string_view kHotKeyShortcutId = "toggle-main-window";
inline constexpr std::string_view kHotKeyDescription = "Abrir ou recolher o Zelvo Bot";

// An accelerator ("CommandOrControl+Alt+Shift+Space") in the two notations the desktop takes.
// "CommandOrControl" is Control here.
struct HotKeyTriggers {
  std::string portal;  // freedesktop shortcuts: "CTRL+ALT+SHIFT+space"
  std::string x11;     // GTK accelerator for the key grab: "<Control><Alt><Shift>space"
  friend bool operator==(const HotKeyTriggers&, const HotKeyTriggers&) = default;
};
std::expected<HotKeyTriggers, std::string> hot_key_triggers(std::string_view accelerator);

// What became of the hot key: told once when start-up's registration ends, and again each time
// a shortcut the portal had bound is bound anew after the portal came back (`again`).
struct HotKeyOutcome {
  enum class Reach {
    Everywhere,
    // Grabbed through XWayland: a Wayland desktop passes the keys to an X11 program only while
    // one of its windows has the focus.
    FocusedWindows,
    Nowhere,
  };
  Reach reach = Reach::Nowhere;
  std::string description;  // what happened, unless Everywhere
  bool again = false;
  friend bool operator==(const HotKeyOutcome&, const HotKeyOutcome&) = default;
};

class GlobalHotKey {
 public:
  enum class GrabScope { Everywhere, FocusedWindows };
  // The key grab on the X11 display: `take` grabs it (its own handler reports the presses),
  // `release` lets it go.
  struct KeyGrab {
    std::function<std::expected<GrabScope, std::string>(const std::string& x11_trigger)> take;
    std::function<void(const std::string& x11_trigger)> release;
  };
  // The session bus's address, empty when there is none. Looked up off the main thread: it may
  // have to ask a program for it.
  using BusAddress = std::function<std::string()>;
  using Report = std::function<void(const HotKeyOutcome&)>;

  // Starts at once and returns. Through the desktop portal on the session bus (none: straight
  // to the key grab), as the application `app_id`, on a connection of its own: whatever else in
  // the process calls a portal first must not have spoken for the program. Any portal failure
  // but the user's refusal falls back to the key grab, and the key is never bound both ways at
  // once. `report` runs from the main context with each outcome; `pressed` on each press that
  // the portal reports.
  GlobalHotKey(BusAddress bus_address, std::string app_id, std::string_view accelerator,
               PortalSettings settings, KeyGrab grab, std::function<void()> pressed, Report report);
  ~GlobalHotKey();
  GlobalHotKey(const GlobalHotKey&) = delete;
  GlobalHotKey& operator=(const GlobalHotKey&) = delete;

 private:
  void on_address(std::string address);
  void on_connected(GDBusConnection* bus, GError* error);
  void on_portal(const PortalAnswer& answer);
  void fall_back(const std::string& why, bool again);
  void release_grab();

  std::string app_id_;
  PortalShortcut shortcut_;
  PortalSettings settings_;
  std::string x11_trigger_;
  std::function<void()> pressed_;
  KeyGrab grab_;
  Report report_;
  std::optional<GrabScope> grabbed_;
  GCancellable* connecting_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::unique_ptr<GlobalShortcutsPortal> portal_;
};

}  // namespace zelvo::shell

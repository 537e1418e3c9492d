#pragma once

// The global hot key: through the desktop portal where the session bus offers global shortcuts
// (Wayland desktops, and some X11 ones), otherwise through an X11 key grab.

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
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

class GlobalHotKey {
 public:
  using Result = std::expected<void, std::string>;
  // Grabs the key on the X11 display; its own handler reports the presses.
  using KeyGrab = std::function<Result(const std::string& x11_trigger)>;

  // Starts at once and returns. `done` runs once with the outcome, from the main context when
  // the portal was asked; `pressed` runs on each press that the portal reports.
  GlobalHotKey(GDBusConnection* bus, std::string_view accelerator, KeyGrab grab,
               std::function<void()> pressed, std::function<void(Result)> done);

 private:
  std::unique_ptr<GlobalShortcutsPortal> portal_;
};

}  // namespace zelvo::shell

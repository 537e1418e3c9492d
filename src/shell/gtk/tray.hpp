#pragma once

// The tray as the application shows it: the icon with its menu, acting on the windows.

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "shell/gtk/status_notifier_item.hpp"
#include "shell/gtk/tray_menu.hpp"
#include "shell/window_control.hpp"

namespace zelvo::shell::gtk {

// Lives as long as the process. Main thread only.
class Tray {
 public:
  Tray() = default;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Publishes the icon and its menu on `bus`: a click on the icon and the menu's entries show or
  // hide `main` in `windows`, the quit entry calls `quit`. Without a session bus there is no
  // tray, and no failure either. An image that does not decode is a failure.
  std::expected<void, std::string> show(GDBusConnection* bus, WindowDirectory& windows,
                                        std::function<void()> quit);

 private:
  std::unique_ptr<TrayMenu> menu_;
  std::unique_ptr<StatusNotifierItem> item_;
};

}  // namespace zelvo::shell::gtk

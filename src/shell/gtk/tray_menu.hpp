#pragma once

// The tray's menu, served on the session bus with dbusmenu for the tray host to show.

#include <libdbusmenu-glib/server.h>

#include <functional>
#include <string_view>

namespace zelvo::shell::gtk {

inline constexpr const char* kTrayMenuPath = "/MenuBar";

class TrayMenu {
 public:
  // `on_entry` gets the id of the entry the user chose, on the main thread.
  explicit TrayMenu(std::function<void(std::string_view id)> on_entry);
  ~TrayMenu();
  TrayMenu(const TrayMenu&) = delete;
  TrayMenu& operator=(const TrayMenu&) = delete;

 private:
  std::function<void(std::string_view id)> on_entry_;
  DbusmenuMenuitem* root_;
  DbusmenuServer* server_;
};

}  // namespace zelvo::shell::gtk

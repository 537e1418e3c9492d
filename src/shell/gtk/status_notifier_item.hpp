#pragma once

// A tray icon as freedesktop tray hosts show it: a StatusNotifierItem published on the session
// bus and registered with the StatusNotifierWatcher. Without a watcher there is no icon; a
// watcher that appears later (a panel that starts or restarts) gets the item then.

#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelvo::shell::gtk {

// ARGB32 in network byte order, not premultiplied, row by row.
struct StatusNotifierPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

struct StatusNotifierItemProperties {
  std::string id;
  // Also the tooltip's title.
  std::string title;
  std::vector<StatusNotifierPixmap> icon;
  // Where the item's menu is served (dbusmenu).
  std::string menu_path;
  // A primary activation: a left click on the icon, on hosts that report it.
  std::function<void()> on_activate;
};

class StatusNotifierItem {
 public:
  // Serves the item on `bus` (the main thread's context) until it is destroyed; fails only
  // when the item cannot be served at all.
  static std::expected<std::unique_ptr<StatusNotifierItem>, std::string> publish(
      GDBusConnection* bus, StatusNotifierItemProperties properties);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

 private:
  StatusNotifierItem(GDBusConnection* bus, StatusNotifierItemProperties properties);
  GVariant* property(const char* name) const;
  void register_with_watcher();

  GDBusConnection* bus_;
  StatusNotifierItemProperties properties_;
  std::string bus_name_;
  guint object_id_ = 0;
  guint name_id_ = 0;
  guint watcher_id_ = 0;
  bool name_owned_ = false;
  bool watcher_present_ = false;
};

}  // namespace zelvo::shell::gtk

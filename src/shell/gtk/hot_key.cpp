/*
 * Builds the global hot key. The portal route looks up the session bus address only when asked,
 * and the X11 route grabs the key itself; both call the same handler, which reports a press for
 * `main`.
 */
#include "shell/gtk/hot_key.hpp"

#include <utility>

#include "shell/gtk/x11_key_grab.hpp"

namespace zelvo::shell::gtk {

std::unique_ptr<GlobalHotKey> start_hot_key(bool session_bus, std::string app_id,
                                            std::string_view accelerator, WindowDirectory& windows,
                                            GlobalHotKey::Report report) {
  auto pressed = [&windows] { handle_global_shortcut(windows, HotKeyEvent::Pressed); };
  // Runs only when GlobalHotKey asks for it. Without a session bus, or when the lookup fails, it
  // gives an empty address.
  auto bus_address = [session_bus]() -> std::string {
    if (!session_bus) return {};
    g_autofree char* address =
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return address ? address : "";
  };
  // Plasma 5 binds only what a session is opened with; asked to bind later, it opens System
  // Settings instead.
  PortalSettings settings;
  // g_strcmp0 accepts the unset variable, which then counts as not "5".
  settings.binds_only_on_session = g_strcmp0(g_getenv("KDE_SESSION_VERSION"), "5") == 0;
  GlobalHotKey::KeyGrab grab{
      [pressed](const std::string& trigger) { return grab_x11_key(trigger, pressed); },
      release_x11_key};
  return std::make_unique<GlobalHotKey>(std::move(bus_address), std::move(app_id), accelerator,
                                        settings, std::move(grab), pressed, std::move(report));
}

}  // namespace zelvo::shell::gtk

#include "shell/gtk/hot_key.hpp"

#include <utility>

#include "shell/gtk/x11_key_grab.hpp"

namespace zelvo::shell::gtk {

std::unique_ptr<GlobalHotKey> start_hot_key(std::string bus_address, std::string app_id,
                                            std::string_view accelerator, WindowDirectory& windows,
                                            GlobalHotKey::Report report) {
  auto pressed = [&windows] { handle_global_shortcut(windows, HotKeyEvent::Pressed); };
  return std::make_unique<GlobalHotKey>(
      std::move(bus_address), std::move(app_id), accelerator,
      [pressed](const std::string& trigger) { return grab_x11_key(trigger, pressed); }, pressed,
      std::move(report));
}

}  // namespace zelvo::shell::gtk

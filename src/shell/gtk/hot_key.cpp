#include "shell/gtk/hot_key.hpp"

#include <string>
#include <utility>

#include "shell/gtk/x11_key_grab.hpp"

namespace zelvo::shell::gtk {

std::unique_ptr<GlobalHotKey> start_hot_key(GDBusConnection* bus, std::string_view accelerator,
                                            WindowDirectory& windows, SetupHost::HotKeyDone done) {
  auto pressed = [&windows] { handle_global_shortcut(windows, HotKeyEvent::Pressed); };
  return std::make_unique<GlobalHotKey>(
      bus, accelerator,
      [pressed](const std::string& trigger) { return grab_x11_key(trigger, pressed); }, pressed,
      std::move(done));
}

}  // namespace zelvo::shell::gtk

#include "shell/gtk/x11_key_grab.hpp"

#include <gdk/gdkx.h>
#include <keybinder.h>

#include <utility>

namespace zelvo::shell::gtk {

std::expected<void, std::string> grab_x11_key(const std::string& accelerator,
                                              std::function<void()> pressed) {
  // keybinder works on X11 only: on another display it must not even be set up.
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    return std::unexpected("no X11 display to grab the key on");
  }
  static bool initialised = false;
  if (!std::exchange(initialised, true)) keybinder_init();
  auto* handler = new std::function<void()>(std::move(pressed));
  const bool bound = keybinder_bind_full(
      accelerator.c_str(),
      [](const char*, void* data) { (*static_cast<std::function<void()>*>(data))(); }, handler,
      [](void* data) { delete static_cast<std::function<void()>*>(data); });
  if (!bound) return std::unexpected("the key combination is taken or cannot be grabbed");
  return {};
}

}  // namespace zelvo::shell::gtk

#include "shell/gtk/x11_key_grab.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#include <keybinder.h>

#include <string_view>
#include <utility>

namespace zelvo::shell::gtk {

namespace {

// A Wayland compositor hands keys to an X11 program only while one of its windows has the
// focus, so a grab on XWayland is no global hot key. XWayland names itself by an extension of
// its own (from 23.1 on), and before that by the names of its outputs.
bool through_xwayland(GdkDisplay* display) {
  Display* x11 = gdk_x11_display_get_xdisplay(display);
  int opcode = 0;
  int first_event = 0;
  int first_error = 0;
  if (XQueryExtension(x11, "XWAYLAND", &opcode, &first_event, &first_error)) return true;
  XRRScreenResources* screen = XRRGetScreenResourcesCurrent(x11, DefaultRootWindow(x11));
  if (!screen) return false;
  bool named = false;
  for (int i = 0; i < screen->noutput && !named; ++i) {
    if (XRROutputInfo* output = XRRGetOutputInfo(x11, screen, screen->outputs[i])) {
      named = std::string_view(output->name, static_cast<std::size_t>(output->nameLen))
                  .starts_with("XWAYLAND");
      XRRFreeOutputInfo(output);
    }
  }
  XRRFreeScreenResources(screen);
  return named;
}

}  // namespace

std::expected<GlobalHotKey::GrabScope, std::string> grab_x11_key(const std::string& accelerator,
                                                                 std::function<void()> pressed) {
  GdkDisplay* display = gdk_display_get_default();
  // keybinder works on X11 only: on another display it must not even be set up.
  if (!GDK_IS_X11_DISPLAY(display)) return std::unexpected("no X11 display to grab the key on");
  static bool initialised = false;
  if (!std::exchange(initialised, true)) keybinder_init();
  auto* handler = new std::function<void()>(std::move(pressed));
  const bool bound = keybinder_bind_full(
      accelerator.c_str(),
      [](const char*, void* data) { (*static_cast<std::function<void()>*>(data))(); }, handler,
      [](void* data) { delete static_cast<std::function<void()>*>(data); });
  if (!bound) return std::unexpected("the key combination is taken or cannot be grabbed");
  return through_xwayland(display) ? GlobalHotKey::GrabScope::FocusedWindows
                                   : GlobalHotKey::GrabScope::Everywhere;
}

void release_x11_key(const std::string& accelerator) {
  keybinder_unbind_all(accelerator.c_str());
}

}  // namespace zelvo::shell::gtk

#pragma once

// The global hot key as the application registers it: each press toggles `main`.

#include <gio/gio.h>

#include <memory>
#include <string_view>

#include "shell/global_hot_key.hpp"
#include "shell/setup.hpp"
#include "shell/window_control.hpp"

namespace zelvo::shell::gtk {

// Starts registering `accelerator` through the desktop portal on `bus`, else as a key grab on the
// X11 display; `done` gets the outcome. Presses toggle `main` in `windows` until the returned
// object goes.
std::unique_ptr<GlobalHotKey> start_hot_key(GDBusConnection* bus, std::string_view accelerator,
                                            WindowDirectory& windows, SetupHost::HotKeyDone done);

}  // namespace zelvo::shell::gtk

#pragma once

// The global hot key as the application registers it: each press toggles `main`.

#include <memory>
#include <string>
#include <string_view>

#include "shell/global_hot_key.hpp"
#include "shell/window_control.hpp"

namespace zelvo::shell::gtk {

// Starts registering `accelerator` through the desktop portal on the session bus (when
// `session_bus` says the program has one), as the application `app_id`, else as a key grab on
// the X11 display; `report` gets each outcome. Presses toggle `main` in `windows` until the
// returned object goes.
std::unique_ptr<GlobalHotKey> start_hot_key(bool session_bus, std::string app_id,
                                            std::string_view accelerator, WindowDirectory& windows,
                                            GlobalHotKey::Report report);

}  // namespace zelvo::shell::gtk

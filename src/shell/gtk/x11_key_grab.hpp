#pragma once

// The hot key as a key grab on the X11 display, for sessions whose bus offers no global
// shortcuts portal, or one that failed. Main thread only.

#include <expected>
#include <functional>
#include <string>

#include "shell/global_hot_key.hpp"

namespace zelvo::shell::gtk {

// Grabs `accelerator` (GTK notation) on the default display; `pressed` runs on each press. Fails
// on a display that is not X11, or when the combination cannot be grabbed. Through XWayland the
// grab holds only within the program's own windows, and says so.
std::expected<GlobalHotKey::GrabScope, std::string> grab_x11_key(const std::string& accelerator,
                                                                 std::function<void()> pressed);
// Lets go of a grab that `grab_x11_key` took.
void release_x11_key(const std::string& accelerator);

}  // namespace zelvo::shell::gtk

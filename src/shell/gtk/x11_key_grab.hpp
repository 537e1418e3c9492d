#pragma once

// The hot key as a key grab on the X11 display, for sessions whose bus offers no global
// shortcuts portal. Main thread only.

#include <expected>
#include <functional>
#include <string>

namespace zelvo::shell::gtk {

// Grabs `accelerator` (GTK notation) on the default display; `pressed` runs on each press. Fails
// on a display that is not X11, or when the combination cannot be grabbed.
std::expected<void, std::string> grab_x11_key(const std::string& accelerator,
                                              std::function<void()> pressed);

}  // namespace zelvo::shell::gtk

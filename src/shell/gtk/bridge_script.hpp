#pragma once

#include <string>
#include <string_view>

namespace zelvo::shell::gtk {

// The application's own origin: every page and file the web views load comes from here.
inline constexpr std::string_view kAppScheme = "zelvo";
inline constexpr std::string_view kAppOrigin = "zelvo://app";
// The script message handler the page's shell interface posts to.
inline constexpr std::string_view kBridgeHandler = "zelvo";

// The page's shell interface for one window, injected at document start into the top frame on
// the app's own origin only. `key` goes with every call (see bridge_message.hpp).
std::string bridge_script(std::string_view window_label, std::string_view key);

}  // namespace zelvo::shell::gtk

#pragma once

// The setup hook: once the event loop is ready and `main` exists (hidden), bring the desktop
// presence up in a fixed order. Written against SetupHost so the order and the failure rules
// run in tests without a display.

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/application_description.hpp"
#include "shell/global_hot_key.hpp"
#include "shell/shell.hpp"
#include "shell/window_control.hpp"

namespace zelvo::shell {

inline constexpr std::string_view kGlobalHotKey = "CommandOrControl+Alt+Shift+Space";
inline constexpr std::string_view kMissingAvatarDefinition =
    "configuração da janela avatar obrigatória";

// What the setup hook asks of the platform. Main thread only.
class SetupHost : public WindowDirectory {
 public:
  // From now on a forwarded launch with links reaches handle_deep_link_urls.
  virtual void listen_for_deep_links() = 0;
  // The links the process was started with; nullopt when that cannot be said.
  virtual std::optional<std::vector<std::string>> startup_links() = 0;
  // The primary monitor's work area in physical pixels: an error when the query fails, nullopt
  // when there is no primary monitor.
  virtual std::expected<std::optional<WorkArea>, std::string> primary_work_area() = 0;
  virtual std::expected<void, std::string> create_tray() = 0;
  virtual std::expected<WindowHandle*, std::string> create_window(
      const config::WindowDefinition& definition) = 0;
  // Starts registering the hot key and returns at once: a desktop portal answers later, maybe
  // after asking the user. `report` runs on the main thread with the outcome, possibly after
  // setup_shell has returned, and again whenever the portal comes back after losing the key; the
  // host outlives it.
  virtual void register_hot_key(std::string_view accelerator, GlobalHotKey::Report report) = 0;
  // The standard-error line of a hot key that is missing or works only in the program's own
  // windows.
  virtual void write_error_line(std::string_view line) = 0;
};

// A failure that stops the program: the message goes to standard error.
struct SetupFailure {
  std::string message;
};

// The links the program was started with, and the open-URL event of a forwarded launch: one
// detached task per absolute URL, in order, given the URL's standard text (dot segments
// removed); a text that is not an absolute URL is left out alone. The tasks report nothing.
void handle_deep_link_urls(AppState& app, std::span<const std::string> urls);

std::expected<void, SetupFailure> setup_shell(SetupHost& host, AppState& app,
                                              std::span<const config::WindowDefinition> windows);

}  // namespace zelvo::shell

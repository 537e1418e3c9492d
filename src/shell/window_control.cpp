/*
 * Applies the window rules through fresh WindowDirectory lookups: showing, hiding and toggling
 * `main`, hiding it instead of closing it or exiting without a code, mapping tray ids, and placing
 * `main` and the avatar against a work area's far edges.
 */
#include "shell/window_control.hpp"

#include <algorithm>

#include "shell/shell.hpp"

namespace zelvo::shell {

namespace {

// Results are ignored, so a failed unminimize still lets show and focus be tried.
void bring_forward(WindowHandle& window) {
  window.unminimize();
  window.show();
  window.focus();
}

// The sums are made in 64 bits so that no work area can overflow them; the result always lies
// between two 32-bit coordinates.
std::int32_t inset_from_far_edge(std::int32_t start, std::int32_t extent, std::int32_t outer,
                                 std::int32_t inset) {
  // Example: x 0, width 1920, outer 400, inset 24 gives 1496; a window wider than the area gives a
  // far below start, clamped to start.
  const std::int64_t far = std::int64_t{start} + extent - outer - inset;
  return static_cast<std::int32_t>(std::max<std::int64_t>(start, far));
}

}  // namespace

void show_window(WindowDirectory& windows) {
  if (WindowHandle* main = windows.find_window(kMainLabel)) bring_forward(*main);
}

void hide_window(WindowDirectory& windows) {
  if (WindowHandle* main = windows.find_window(kMainLabel)) main->hide();
}

void toggle_window(WindowDirectory& windows) {
  WindowHandle* main = windows.find_window(kMainLabel);
  if (!main) return;
  if (main->is_visible().value_or(false)) {
    main->hide();
  } else {
    bring_forward(*main);
  }
}

void handle_global_shortcut(WindowDirectory& windows, HotKeyEvent event) {
  if (event == HotKeyEvent::Pressed) toggle_window(windows);
}

Position main_window_position(const WorkArea& area, std::int32_t outer_width) {
  // The top sits the inset below area.y, summed in 64 bits; area.y 0 gives 24.
  return {inset_from_far_edge(area.x, area.width, outer_width, kMainWindowInset),
          static_cast<std::int32_t>(
              std::max<std::int64_t>(area.y, std::int64_t{area.y} + kMainWindowInset))};
}

Position avatar_window_position(const WorkArea& area, std::int32_t outer_width,
                                std::int32_t outer_height) {
  return {inset_from_far_edge(area.x, area.width, outer_width, kAvatarWindowInset),
          inset_from_far_edge(area.y, area.height, outer_height, kAvatarWindowInset)};
}

bool handle_close_request(WindowDirectory& windows, std::string_view label) {
  // It answers true for `main` even when `main` cannot be found, so its close is refused either
  // way.
  if (label != kMainLabel) return false;
  if (WindowHandle* main = windows.find_window(kMainLabel)) main->hide();
  return true;
}

bool handle_exit_request(WindowDirectory& windows, std::optional<int> exit_code) {
  // Any exit code, 0 included, lets the exit go on.
  if (exit_code) return true;
  hide_window(windows);
  return false;
}

TrayAction tray_menu_action(std::string_view id) {
  if (id == "show") return TrayAction::Show;
  if (id == "hide") return TrayAction::Hide;
  if (id == "quit") return TrayAction::Quit;
  return TrayAction::None;
}

}  // namespace zelvo::shell

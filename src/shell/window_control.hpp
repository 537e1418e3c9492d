#pragma once

// The rules for the windows, written against small interfaces: the three operations on `main`,
// the placement arithmetic, and the window-event and run-event hooks.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelvo::shell {

// One native window. Every request may fail; callers ignore failures unless said otherwise.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual bool unminimize() = 0;
  virtual bool show() = 0;
  virtual bool focus() = 0;
  virtual bool hide() = 0;
  // nullopt when the platform cannot say.
  virtual std::optional<bool> is_visible() = 0;
  // Physical pixels.
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> outer_size() = 0;
  virtual bool set_position(std::int32_t x, std::int32_t y) = 0;
};

// Finds windows by label each time; nothing keeps a window between calls.
class WindowDirectory {
 public:
  virtual ~WindowDirectory() = default;
  virtual WindowHandle* find_window(std::string_view label) = 0;
};

// Unminimize, show, focus `main`; each failure ignored; nothing without `main`.
void show_window(WindowDirectory& windows);
void hide_window(WindowDirectory& windows);
// Hides a visible `main`; otherwise (also when visibility is unknown) shows it.
void toggle_window(WindowDirectory& windows);

// The global hot key's handler: a press toggles `main`, a release does nothing.
enum class HotKeyEvent { Pressed, Released };
void handle_global_shortcut(WindowDirectory& windows, HotKeyEvent event);

// A monitor's work area, physical pixels.
struct WorkArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

inline constexpr std::int32_t kMainWindowInset = 24;
inline constexpr std::int32_t kAvatarWindowInset = 18;

// Top-right corner, 24 in; the height plays no part.
Position main_window_position(const WorkArea& area, std::int32_t outer_width);
// Bottom-right corner, 18 in, never past the work area's left or top edge.
Position avatar_window_position(const WorkArea& area, std::int32_t outer_width,
                                std::int32_t outer_height);

// The window-event hook: true when a close request must be refused (it was `main`, now hidden).
bool handle_close_request(WindowDirectory& windows, std::string_view label);

// The run-event hook for an exit request: true when it may go on. One without an exit code is
// refused and hides `main`.
bool handle_exit_request(WindowDirectory& windows, std::optional<int> exit_code);

// The tray menu's entries that do something; any other id does nothing.
enum class TrayAction { None, Show, Hide, Quit };
TrayAction tray_menu_action(std::string_view id);

}  // namespace zelvo::shell

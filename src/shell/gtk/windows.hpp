#pragma once

// The application's windows on GTK: each made as its definition says, holding one web view, and
// found by label. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/application_description.hpp"
#include "shell/window_control.hpp"

namespace zelvo::shell::gtk {

// One window: its GTK window, its web view, and the key its page's shell interface sends.
class NativeWindow final : public WindowHandle {
 public:
  NativeWindow(std::string label, GtkWindow* window, WebKitWebView* view, std::string bridge_key)
      : label_(std::move(label)),
        window_(window),
        view_(view),
        bridge_key_(std::move(bridge_key)) {}

  const std::string& label() const { return label_; }
  const std::string& bridge_key() const { return bridge_key_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  bool unminimize() override;
  bool show() override;
  bool focus() override;
  bool hide() override;
  std::optional<bool> is_visible() override;
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_size() override;
  bool set_position(std::int32_t x, std::int32_t y) override;

  // Moves the window with the pointer until the button is released.
  void begin_move_drag();
  // Maximizes or restores a resizable window; a fixed one stays as it is.
  void toggle_maximize();

 private:
  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
  std::string bridge_key_;
};

// A GTK window made as `definition` says, empty and not shown. It is transparent when the
// definition asks for it and the screen composites.
struct EmptyWindow {
  GtkWindow* window;
  bool transparent;

  // Puts `view` in the window and shows it; a transparent window's view gets a clear background.
  void hold(WebKitWebView* view) const;
};
EmptyWindow new_window(GtkApplication* application, const config::WindowDefinition& definition);

// The open windows by label. A window leaves when GTK destroys it; a close request goes to
// `handle_close_request` first, which keeps `main` (hidden).
class Windows final : public WindowDirectory {
 public:
  Windows() = default;
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  NativeWindow* find_window(std::string_view label) override;
  NativeWindow* add(std::unique_ptr<NativeWindow> window);

 private:
  std::map<std::string, std::unique_ptr<NativeWindow>> windows_;
};

// The primary monitor's work area in physical pixels: an error without a display, nullopt
// without a primary monitor.
std::expected<std::optional<WorkArea>, std::string> primary_work_area();

}  // namespace zelvo::shell::gtk

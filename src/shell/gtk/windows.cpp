/*
 * Wraps GTK windows behind the NativeWindow operations and builds windows from their definitions.
 * Windows is the registry keyed by label that owns them. new_window gives an empty window, and
 * hold puts a web view into it. add registers a window and ties its close request and destruction
 * to the registry. Sizes and positions are exchanged in device pixels and converted with the
 * widget's scale factor.
 */
#include "shell/gtk/windows.hpp"

#include <algorithm>

namespace zelvo::shell::gtk {

namespace {

constexpr const char* kWindowKey = "zelvo-window";

}  // namespace

// These GTK calls report no failure, so each operation returns true once it is issued.
bool NativeWindow::unminimize() {
  gtk_window_deiconify(window_);
  return true;
}

bool NativeWindow::show() {
  gtk_widget_show(GTK_WIDGET(window_));
  return true;
}

bool NativeWindow::focus() {
  gtk_window_present(window_);
  return true;
}

bool NativeWindow::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
  return true;
}

std::optional<bool> NativeWindow::is_visible() {
  return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
}

std::optional<std::pair<std::int32_t, std::int32_t>> NativeWindow::outer_size() {
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_, &width, &height);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  // GTK gives the size in logical pixels: 800 by 600 at scale 2 is reported as 1600 by 1200.
  return std::pair{width * scale, height * scale};
}

bool NativeWindow::set_position(std::int32_t x, std::int32_t y) {
  // Coordinates come in device pixels. At scale 2, x 1600 moves to 800. The floor of 1 keeps a
  // scale of 0 from dividing by zero.
  const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  gtk_window_move(window_, x / scale, y / scale);
  return true;
}

void NativeWindow::begin_move_drag() {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The drag starts with button 1 at the pointer's current root position, so the window follows
  // the pointer from where it is.
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

void NativeWindow::toggle_maximize() {
  // A window that cannot be resized is neither maximized nor restored.
  if (!gtk_window_get_resizable(window_)) return;
  if (gtk_window_is_maximized(window_)) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
}

EmptyWindow new_window(GtkApplication* application, const config::WindowDefinition& definition) {
  GtkWidget* widget = gtk_application_window_new(application);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, std::string(definition.title).c_str());
  gtk_window_set_default_size(window, static_cast<int>(definition.width),
                              static_cast<int>(definition.height));
  GdkGeometry limits{};
  int hints = 0;
  // A single given bound still sets the hint. min_width 400 with no min_height gives a minimum of
  // 400 by 0.
  if (definition.min_width || definition.min_height) {
    limits.min_width = static_cast<int>(definition.min_width.value_or(0));
    limits.min_height = static_cast<int>(definition.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (definition.max_width || definition.max_height) {
    // A missing maximum falls back to G_MAXSHORT, so only the given dimension is capped.
    limits.max_width = static_cast<int>(definition.max_width.value_or(G_MAXSHORT));
    limits.max_height = static_cast<int>(definition.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &limits, GdkWindowHints(hints));
  gtk_window_set_resizable(window, definition.resizable);
  // A window that cannot be resized takes its content's size, so the content is given it.
  if (!definition.resizable) {
    gtk_widget_set_size_request(widget, static_cast<int>(definition.width),
                                static_cast<int>(definition.height));
  }
  gtk_window_set_decorated(window, definition.decorations);
  gtk_window_set_deletable(window, definition.closable);
  gtk_window_set_keep_above(window, definition.always_on_top);
  // skip_taskbar drives both the taskbar and pager hints.
  gtk_window_set_skip_taskbar_hint(window, definition.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, definition.skip_taskbar);
  gtk_window_set_focus_on_map(window, definition.focus);
  gtk_window_set_accept_focus(window, definition.focusable);

  GdkScreen* screen = gtk_widget_get_screen(widget);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  // Transparency needs all three: a request, an RGBA visual and a compositing screen. Otherwise
  // the window stays opaque and reports itself as not transparent.
  const bool transparent = definition.transparent && rgba && gdk_screen_is_composited(screen);
  if (transparent) {
    gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  return {window, transparent};
}

void EmptyWindow::hold(WebKitWebView* view) const {
  if (transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    // The view's own background is cleared too, otherwise it would paint over the transparent
    // window.
    webkit_web_view_set_background_color(view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
}

NativeWindow* Windows::find_window(std::string_view label) {
  auto found = windows_.find(std::string(label));
  return found == windows_.end() ? nullptr : found->second.get();
}

NativeWindow* Windows::add(std::unique_ptr<NativeWindow> window) {
  NativeWindow* handle = window.get();
  windows_.emplace(handle->label(), std::move(window));
  // The handle stored on the GTK window lets the signal handlers below find the NativeWindow from
  // the widget alone.
  g_object_set_data(G_OBJECT(handle->window()), kWindowKey, handle);
  g_signal_connect(
      handle->window(), "delete-event",
      G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, Windows* self) {
        auto* w = static_cast<NativeWindow*>(g_object_get_data(G_OBJECT(widget), kWindowKey));
        // TRUE stops the default close, so the window survives whenever handle_close_request says
        // the request was handled.
        return gboolean(w && handle_close_request(*self, w->label()));
      }),
      this);
  g_signal_connect(
      handle->window(), "destroy", G_CALLBACK(+[](GtkWidget* widget, Windows* self) {
        auto* w = static_cast<NativeWindow*>(g_object_get_data(G_OBJECT(widget), kWindowKey));
        // Erasing by label destroys the owned NativeWindow once its GTK window is destroyed.
        if (w) self->windows_.erase(w->label());
      }),
      this);
  return handle;
}

std::expected<std::optional<WorkArea>, std::string> primary_work_area() {
  GdkDisplay* display = gdk_display_get_default();
  // No display is a failure, while a display without a primary monitor gives an empty result.
  if (!display) return std::unexpected("no display");
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) return std::optional<WorkArea>();
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // The work area is converted to device pixels like the window sizes: x 10 at scale 2 becomes 20.
  return WorkArea{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
}

}  // namespace zelvo::shell::gtk

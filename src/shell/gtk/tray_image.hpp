#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "shell/gtk/status_notifier_item.hpp"

namespace zelvo::shell::gtk {

// The tray's image (icons/tray.png), compiled in.
std::span<const std::uint8_t> tray_png();

struct PixbufUnref {
  void operator()(GdkPixbuf* pixbuf) const {
    if (pixbuf) g_object_unref(pixbuf);
  }
};

// The image decoded into an owned RGBA pixbuf; null when it does not decode.
std::unique_ptr<GdkPixbuf, PixbufUnref> decode_tray_image();

// An RGBA pixbuf as a tray host takes it: ARGB32 in network byte order, not premultiplied.
StatusNotifierPixmap status_notifier_pixmap(const GdkPixbuf& image);

}  // namespace zelvo::shell::gtk

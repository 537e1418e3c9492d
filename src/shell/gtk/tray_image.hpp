#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zelvo::shell::gtk {

// The tray's template image (icons/tray-template.png), compiled in.
std::span<const std::uint8_t> tray_template_png();

struct PixbufUnref {
  void operator()(GdkPixbuf* pixbuf) const {
    if (pixbuf) g_object_unref(pixbuf);
  }
};

// The image decoded into an owned RGBA pixbuf; null when it does not decode.
std::unique_ptr<GdkPixbuf, PixbufUnref> decode_tray_image();

}  // namespace zelvo::shell::gtk

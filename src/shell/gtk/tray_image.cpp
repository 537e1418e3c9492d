/*
 * Decodes the PNG compiled into the binary with a gdk-pixbuf loader into a four-channel pixbuf the
 * caller owns, and turns such a pixbuf into the byte layout a StatusNotifierItem pixmap takes.
 */
#include "shell/gtk/tray_image.hpp"

#include "tray_png.inc"

namespace zelvo::shell::gtk {

std::span<const std::uint8_t> tray_png() {
  return kTrayPng;
}

std::unique_ptr<GdkPixbuf, PixbufUnref> decode_tray_image() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  const auto png = tray_png();
  GdkPixbuf* decoded = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  }
  // The loader owns the pixbuf it hands out, so a copy is taken to outlive the loader. An image
  // without alpha decodes to three channels and is treated as not decoding.
  GdkPixbuf* owned =
      (decoded && gdk_pixbuf_get_n_channels(decoded) == 4) ? gdk_pixbuf_copy(decoded) : nullptr;
  if (!decoded) gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  return std::unique_ptr<GdkPixbuf, PixbufUnref>(owned);
}

StatusNotifierPixmap status_notifier_pixmap(const GdkPixbuf& image) {
  auto* pixbuf = const_cast<GdkPixbuf*>(&image);
  StatusNotifierPixmap pixmap{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  pixmap.argb.reserve(std::size_t(pixmap.width) * std::size_t(pixmap.height) * 4);
  for (int y = 0; y < pixmap.height; ++y) {
    // Rows are reached through the row stride, which can be larger than width times four.
    const guint8* rgba = pixels + std::ptrdiff_t(y) * stride;
    for (int x = 0; x < pixmap.width; ++x, rgba += 4) {
      // Alpha moves to the front: RGBA bytes 10, 20, 30, 255 become 255, 10, 20, 30.
      pixmap.argb.insert(pixmap.argb.end(), {rgba[3], rgba[0], rgba[1], rgba[2]});
    }
  }
  return pixmap;
}

}  // namespace zelvo::shell::gtk

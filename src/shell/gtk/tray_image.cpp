#include "shell/gtk/tray_image.hpp"

#include "tray_template_png.inc"

namespace zelvo::shell::gtk {

std::span<const std::uint8_t> tray_template_png() {
  return kTrayTemplatePng;
}

std::unique_ptr<GdkPixbuf, PixbufUnref> decode_tray_image() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  const auto png = tray_template_png();
  GdkPixbuf* decoded = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  }
  GdkPixbuf* owned =
      (decoded && gdk_pixbuf_get_has_alpha(decoded)) ? gdk_pixbuf_copy(decoded) : nullptr;
  if (!decoded) gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  return std::unique_ptr<GdkPixbuf, PixbufUnref>(owned);
}

}  // namespace zelvo::shell::gtk

/*
 * Builds the tray from the compiled-in image. The image must decode first. Then, when a session
 * bus exists, a dbusmenu menu whose entries act on the windows is served, and a StatusNotifierItem
 * that names that menu's path is published. Both objects are kept in the Tray so they stay served.
 */
#include "shell/gtk/tray.hpp"

#include <string_view>
#include <utility>

#include "shell/gtk/tray_image.hpp"

namespace zelvo::shell::gtk {

namespace {

constexpr std::string_view kTrayImageMissing = "marca-template do Vexa obrigatória";

}  // namespace

std::expected<void, std::string> Tray::show(GDBusConnection* bus, WindowDirectory& windows,
                                            std::function<void()> quit) {
  const auto image = decode_tray_image();
  // The image is checked before the bus, so a broken image is reported even where no tray could be
  // shown at all.
  if (!image) return std::unexpected(std::string(kTrayImageMissing));
  if (!bus) return {};
  menu_ = std::make_unique<TrayMenu>([&windows, quit = std::move(quit)](std::string_view id) {
    switch (tray_menu_action(id)) {
      case TrayAction::Show:
        return show_window(windows);
      case TrayAction::Hide:
        return hide_window(windows);
      case TrayAction::Quit:
        return quit();
      case TrayAction::None:
        return;
    }
  });
  // The item's menu path is the one the menu above is already served on, so a host that reads the
  // item finds the menu there.
  auto item = StatusNotifierItem::publish(bus, {"vexa-tray",
                                                "Zelvo Bot Desktop",
                                                {status_notifier_pixmap(*image)},
                                                kTrayMenuPath,
                                                [&windows] { show_window(windows); }});
  if (!item) return std::unexpected(item.error());
  item_ = std::move(*item);
  return {};
}

}  // namespace zelvo::shell::gtk

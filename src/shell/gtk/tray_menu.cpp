/*
 * Builds the tray menu once from a fixed table and serves it with a dbusmenu server at
 * kTrayMenuPath. A chosen entry is mapped back to its table id, which goes to the callback given
 * at construction.
 */
#include "shell/gtk/tray_menu.hpp"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>

#include <utility>

namespace zelvo::shell::gtk {

namespace {

constexpr const char* kEntryIdKey = "zelvo-tray-id";

struct Entry {
  const char* id;  // null: a separator
  const char* text;
  bool enabled;
};

// Entries appear in this order. The shortcut entry is disabled, so it is shown as information
// rather than as a choice.
constexpr Entry kEntries[] = {
    {"show", "Abrir Zelvo Bot", true},
    {"hide", "Recolher Zelvo Bot", true},
    // The hot key as this platform has it: Control stands for the Command key.
    {"shortcut-info", "Atalho: Ctrl + Alt + Shift + Espa\u00e7o", false},
    {nullptr, nullptr, false},
    {"quit", "Sair do Zelvo Bot", true},
};

}  // namespace

TrayMenu::TrayMenu(std::function<void(std::string_view id)> on_entry)
    : on_entry_(std::move(on_entry)),
      root_(dbusmenu_menuitem_new()),
      server_(dbusmenu_server_new(kTrayMenuPath)) {
  for (const Entry& entry : kEntries) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (!entry.id) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text);
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
      // The id points into this static table, so it stays valid for the item's whole life. The
      // activation handler reads it back from whichever item was chosen.
      g_object_set_data(G_OBJECT(item), kEntryIdKey, const_cast<char*>(entry.id));
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(+[](DbusmenuMenuitem* chosen, guint, TrayMenu* menu) {
                         const auto* id = static_cast<const char*>(
                             g_object_get_data(G_OBJECT(chosen), kEntryIdKey));
                         if (id) menu->on_entry_(id);
                       }),
                       this);
    }
    dbusmenu_menuitem_child_append(root_, item);
    // The root now holds the item, so the reference from dbusmenu_menuitem_new is dropped.
    g_object_unref(item);
  }
  dbusmenu_server_set_root(server_, root_);
}

TrayMenu::~TrayMenu() {
  // The server, which holds the root, is released first, then this object's own reference to the
  // root.
  g_object_unref(server_);
  g_object_unref(root_);
}

}  // namespace zelvo::shell::gtk

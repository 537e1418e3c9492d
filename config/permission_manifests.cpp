/*
 * Builds the permission manifests for the core and plugin services from constant command lists.
 * Each listed command gets an allow- and a deny- permission, named with its underscores turned
 * into hyphens. Each manifest also gets a "default" set that lists the allow- permissions of its
 * default commands, followed by any extra members. After the loop, the opener manifest receives a
 * scope-only permission holding its default URL patterns, so that row must already exist.
 * full_command_name maps a manifest key and a command to "plugin:<key>|<command>", with any
 * leading "core:" removed from the key.
 */
#include "config/permission_manifests.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace zelvo::config {
namespace {

using Names = std::span<const std::string_view>;

// One manifest as declared. Commands listed under `default_commands` form the default set, in
// that order, through their allow- permissions; `extra_default_members` follow as written.
struct ManifestDecl {
  // The key under which the built manifest is stored, such as "core:window" or "opener".
  std::string_view key;
  // These commands get both permissions and put their allow- entry into the default set, in list
  // order.
  Names default_commands;
  // These commands get allow- and deny- permissions but stay out of the default set, so each one
  // must be granted on its own.
  Names other_commands;
  // Copied word for word into the default set after the commands' entries; nothing here checks
  // that they name an existing permission.
  Names extra_default_members;
};

// The core manifest declares no commands; its default set only refers to the default sets of the
// other core manifests.
constexpr std::string_view kCoreDefaultMembers[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

constexpr std::string_view kAppDefault[] = {
    "version",         "name",
    "shell_version",   "identifier",
    "bundle_type",     "register_listener",
    "remove_listener", "supports_multiple_windows",
};
constexpr std::string_view kAppOther[] = {
    "app_hide",
    "app_show",
    "default_window_icon",
    "exit",
    "fetch_data_store_identifiers",
    "remove_data_store",
    "set_app_theme",
    "set_dock_visibility",
};

constexpr std::string_view kEventDefault[] = {"listen", "unlisten", "emit", "emit_to"};

constexpr std::string_view kImageDefault[] = {"new", "from_bytes", "from_path", "rgba", "size"};

constexpr std::string_view kMenuDefault[] = {
    "new",
    "append",
    "prepend",
    "insert",
    "remove",
    "remove_at",
    "items",
    "get",
    "popup",
    "create_default",
    "set_as_app_menu",
    "set_as_window_menu",
    "text",
    "set_text",
    "is_enabled",
    "set_enabled",
    "set_accelerator",
    "set_as_windows_menu_for_nsapp",
    "set_as_help_menu_for_nsapp",
    "is_checked",
    "set_checked",
    "set_icon",
};

constexpr std::string_view kPathDefault[] = {
    "resolve_directory", "resolve", "normalize", "join",
    "dirname",           "extname", "basename",  "is_absolute",
};

constexpr std::string_view kResourcesDefault[] = {"close"};

constexpr std::string_view kTrayDefault[] = {
    "new",
    "get_by_id",
    "remove_by_id",
    "set_icon",
    "set_menu",
    "set_tooltip",
    "set_title",
    "set_visible",
    "set_temp_dir_path",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_show_menu_on_left_click",
};

constexpr std::string_view kWebviewDefault[] = {"get_all_webviews", "webview_position",
                                                "webview_size", "internal_toggle_devtools"};
constexpr std::string_view kWebviewOther[] = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_show",
};

constexpr std::string_view kWindowDefault[] = {
    "get_all_windows",    "scale_factor",
    "inner_position",     "outer_position",
    "inner_size",         "outer_size",
    "is_fullscreen",      "is_minimized",
    "is_maximized",       "is_focused",
    "is_decorated",       "is_resizable",
    "is_maximizable",     "is_minimizable",
    "is_closable",        "is_visible",
    "is_enabled",         "title",
    "current_monitor",    "primary_monitor",
    "monitor_from_point", "available_monitors",
    "cursor_position",    "theme",
    "is_always_on_top",   "activity_name",
    "scene_identifier",   "internal_toggle_maximize",
};
constexpr std::string_view kWindowOther[] = {
    "center",
    "close",
    "create",
    "destroy",
    "hide",
    "maximize",
    "minimize",
    "request_user_attention",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_fullscreen_on_monitor",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};

constexpr std::string_view kDeepLinkDefault[] = {"get_current"};
constexpr std::string_view kDeepLinkOther[] = {"is_registered", "register", "unregister"};

// With no default commands, the global-shortcut default set is empty.
constexpr std::string_view kGlobalShortcutOther[] = {"is_registered", "register", "register_all",
                                                     "unregister", "unregister_all"};

constexpr std::string_view kNotificationDefault[] = {
    "is_permission_granted",
    "request_permission",
    "notify",
    "register_action_types",
    "register_listener",
    "remove_listener",
    "cancel",
    "get_pending",
    "remove_active",
    "get_active",
    "check_permissions",
    "show",
    "batch",
    "list_channels",
    "delete_channel",
    "create_channel",
    "permission_state",
};

constexpr std::string_view kOpenerDefault[] = {"open_url", "reveal_item_in_dir"};
constexpr std::string_view kOpenerOther[] = {"open_path"};
// Refers to the URL-scope permission that built_in_manifests adds to the opener after the loop, so
// granting the opener's default set also grants those URLs.
constexpr std::string_view kOpenerExtraDefault[] = {"allow-default-urls"};

constexpr std::string_view kProcessDefault[] = {"exit", "restart"};

constexpr std::string_view kUpdaterDefault[] = {"check", "download", "install",
                                                "download_and_install"};

// Each row becomes one manifest, built in table order and stored under its first field.
constexpr ManifestDecl kManifests[] = {
    {"core", {}, {}, kCoreDefaultMembers},
    {"core:app", kAppDefault, kAppOther, {}},
    {"core:event", kEventDefault, {}, {}},
    {"core:image", kImageDefault, {}, {}},
    {"core:menu", kMenuDefault, {}, {}},
    {"core:path", kPathDefault, {}, {}},
    {"core:resources", kResourcesDefault, {}, {}},
    {"core:tray", kTrayDefault, {}, {}},
    {"core:webview", kWebviewDefault, kWebviewOther, {}},
    {"core:window", kWindowDefault, kWindowOther, {}},
    {"deep-link", kDeepLinkDefault, kDeepLinkOther, {}},
    {"global-shortcut", {}, kGlobalShortcutOther, {}},
    {"notification", kNotificationDefault, {}, {}},
    {"opener", kOpenerDefault, kOpenerOther, kOpenerExtraDefault},
    {"process", kProcessDefault, {}, {}},
    {"updater", kUpdaterDefault, {}, {}},
};

// The opener's scope of URLs it may open; allows and denies no command.
constexpr std::string_view kOpenerUrlScopeManifest = "opener";
// Must equal the opener's extra default member, so that the default set reaches this scope.
constexpr std::string_view kOpenerUrlScopeId = "allow-default-urls";
// Patterns kept as text; each one becomes one object in the allowed scope.
constexpr std::string_view kOpenerDefaultUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// For example, ("allow-", "open_url") gives "allow-open-url"; only underscores are changed.
std::string hyphenated(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command)
    id.push_back(c == '_' ? '-' : c);
  return id;
}

// Each permission names just this one command: allow- lists it as allowed and deny- as denied.
// "set_title" yields "allow-set-title" and "deny-set-title".
void add_command_permissions(Manifest& manifest, std::string_view command) {
  Permission allow;
  allow.identifier = allow_permission_id(command);
  allow.allowed_commands.emplace_back(command);
  Permission deny;
  deny.identifier = deny_permission_id(command);
  deny.denied_commands.emplace_back(command);
  manifest.permissions.emplace(allow.identifier, std::move(allow));
  manifest.permissions.emplace(deny.identifier, std::move(deny));
}

}  // namespace

std::string allow_permission_id(std::string_view command) {
  return hyphenated("allow-", command);
}
std::string deny_permission_id(std::string_view command) {
  return hyphenated("deny-", command);
}

// ("core:window", "set_title") gives "plugin:window|set_title", and ("opener", "open_url") gives
// "plugin:opener|open_url". Unlike permission identifiers, the command keeps its underscores.
std::string full_command_name(std::string_view manifest_key, std::string_view command) {
  constexpr std::string_view kCorePrefix = "core:";
  if (manifest_key.starts_with(kCorePrefix)) manifest_key.remove_prefix(kCorePrefix.size());
  std::string name = "plugin:";
  name.append(manifest_key).append("|").append(command);
  return name;
}

ManifestMap built_in_manifests() {
  ManifestMap map;
  for (const ManifestDecl& decl : kManifests) {
    Manifest manifest;
    // Every manifest gets a default set, which is empty when there are no default commands and no
    // extras.
    PermissionSet default_set{.identifier = "default", .description = "", .members = {}};
    for (std::string_view command : decl.default_commands) {
      add_command_permissions(manifest, command);
      default_set.members.push_back(allow_permission_id(command));
    }
    // Done after the default commands, so these permissions never enter the default set.
    for (std::string_view command : decl.other_commands)
      add_command_permissions(manifest, command);
    // Extras come after all the allow- entries, so the opener's set reads "allow-open-url",
    // "allow-reveal-item-in-dir", "allow-default-urls".
    for (std::string_view member : decl.extra_default_members) {
      default_set.members.emplace_back(member);
    }
    manifest.default_set = std::move(default_set);
    map.emplace(decl.key, std::move(manifest));
  }

  // A scope-only permission: it allows and denies no command and only holds the URL objects.
  Permission urls;
  urls.identifier = kOpenerUrlScopeId;
  urls.allowed_scope.emplace();
  for (std::string_view url : kOpenerDefaultUrls) {
    ScopeValue entry = ScopeValue::object();
    entry["url"] = std::string(url);
    urls.allowed_scope->push_back(std::move(entry));
  }
  // at() expects the opener row of kManifests to have been added in the loop above.
  map.at(std::string(kOpenerUrlScopeManifest))
      .permissions.emplace(urls.identifier, std::move(urls));
  return map;
}

}  // namespace zelvo::config

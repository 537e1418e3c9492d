#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/build_settings.hpp"

namespace zelvo::config {

// ---- Identity -------------------------------------------------------------------------------

struct Identity {
  std::string_view product_name;
  std::string_view version;  // also what the updater reports and every clientVersion
  std::string_view identifier;
  std::optional<std::string_view> executable_name;
};

inline constexpr Identity kIdentity{
    .product_name = "Zelvo Bot Desktop",
    .version = kVersion,
    .identifier = kApplicationId,
    .executable_name = std::nullopt,
};

// What the package reports about itself; the version is parsed when the context is built.
inline constexpr std::string_view kPackageAuthors = "Zelvo Bot";
inline constexpr std::string_view kPackageDescription = "Cliente desktop do Zelvo Bot para Linux";
inline constexpr std::string_view kPackageName = "vexa-desktop";

// ---- Windows --------------------------------------------------------------------------------

enum class TitleBarStyle : std::uint8_t { kStandard, kTransparent, kOverlay };

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

// One window as the shell creates it. Sizes are logical points; the setup hook places windows in
// physical pixels, so no position is ever set here. Optional keys left empty keep the shell's
// default.
struct WindowDefinition {
  std::string_view label;
  bool create = false;   // created hidden by the shell before the setup hook runs
  std::string_view url;  // an application page, relative to the application's own origin
  std::string_view title;
  double width = 0;
  double height = 0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  std::optional<bool> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool accept_first_mouse = false;
  bool drag_drop_enabled = true;
  bool allow_link_preview = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool hidden_title = false;
  bool incognito = false;
  bool javascript_disabled = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;

  // Keys both windows leave at the shell's default.
  TitleBarStyle title_bar_style = TitleBarStyle::kStandard;
  std::optional<std::string_view> theme;
  std::optional<std::array<std::uint8_t, 4>> background_color;
  std::optional<std::string_view> background_throttling;
  std::optional<bool> devtools;
  std::optional<std::string_view> user_agent;
  std::optional<std::string_view> window_classname;
  std::optional<std::string_view> tabbing_identifier;
  std::optional<LogicalPosition> traffic_light_position;
  std::optional<std::string_view> additional_browser_args;
  std::optional<std::string_view> parent;
  std::optional<std::string_view> proxy_url;
  std::optional<std::string_view> window_effects;
  std::optional<std::string_view> data_directory;
  std::optional<std::string_view> data_store_identifier;
};

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kAvatarWindowLabel = "avatar";

namespace detail {

// Every key is written out, "not set" included, so each definition reads as the full table.
constexpr WindowDefinition main_window_definition() {
  WindowDefinition w;
  w.label = kMainWindowLabel;
  w.create = true;
  w.url = "index.html";
  w.title = "Zelvo Bot Desktop";
  w.width = 430;
  w.height = 680;
  w.min_width = 360;
  w.min_height = 520;
  w.max_width = std::nullopt;
  w.max_height = std::nullopt;
  w.x = std::nullopt;
  w.y = std::nullopt;
  w.center = false;
  w.prevent_overflow = std::nullopt;
  w.resizable = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.focus = true;
  w.focusable = true;
  w.visible = false;
  w.decorations = false;
  w.transparent = true;
  w.shadow = true;
  w.always_on_top = false;
  w.skip_taskbar = false;
  w.accept_first_mouse = false;
  w.drag_drop_enabled = true;
  w.allow_link_preview = true;
  w.fullscreen = false;
  w.maximized = false;
  w.always_on_bottom = false;
  w.visible_on_all_workspaces = false;
  w.content_protected = false;
  w.hidden_title = false;
  w.incognito = false;
  w.javascript_disabled = false;
  w.zoom_hotkeys_enabled = false;
  w.browser_extensions_enabled = false;
  w.use_https_scheme = false;
  return w;
}

constexpr WindowDefinition avatar_window_definition() {
  WindowDefinition w;
  w.label = kAvatarWindowLabel;
  w.create = false;  // the setup hook creates it
  w.url = "index.html";
  w.title = "Zelvo Bot \u2014 acesso local";
  w.width = 96;
  w.height = 108;
  w.min_width = 96;
  w.min_height = 108;
  w.max_width = 96;
  w.max_height = 108;
  w.x = std::nullopt;
  w.y = std::nullopt;
  w.center = false;
  w.prevent_overflow = std::nullopt;
  w.resizable = false;
  w.maximizable = false;
  w.minimizable = false;
  w.closable = false;
  w.focus = false;
  w.focusable = true;
  w.visible = false;
  w.decorations = false;
  w.transparent = true;
  w.shadow = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.accept_first_mouse = true;  // a click reaches the page even while another app is active
  w.drag_drop_enabled = true;
  w.allow_link_preview = true;
  w.fullscreen = false;
  w.maximized = false;
  w.always_on_bottom = false;
  w.visible_on_all_workspaces = false;
  w.content_protected = false;
  w.hidden_title = false;
  w.incognito = false;
  w.javascript_disabled = false;
  w.zoom_hotkeys_enabled = false;
  w.browser_extensions_enabled = false;
  w.use_https_scheme = false;
  return w;
}

}  // namespace detail

// `main` first, then `avatar`; the shell and the setup hook rely on both being present.
inline constexpr std::array<WindowDefinition, 2> kWindowDefinitions{
    detail::main_window_definition(),
    detail::avatar_window_definition(),
};

// The first definition with that label, or nullptr.
const WindowDefinition* find_window_definition(std::span<const WindowDefinition> windows,
                                               std::string_view label);

// ---- Web-view security ----------------------------------------------------------------------

// How the page reaches the native side: directly, or through an isolating frame.
enum class PagePattern : std::uint8_t { kBrownfield, kIsolation };

struct AssetProtocol {
  bool enabled = false;
  std::span<const std::string_view> allowed_paths;
};

struct WebViewSecurity {
  // Referenced capabilities, in this order; what they grant is in capabilities.hpp.
  std::array<std::string_view, 2> capabilities{"default", "avatar"};
  // No content-security policy at all, so nothing rewrites nonces or hashes into the page.
  std::optional<std::string_view> content_security_policy;
  std::optional<std::string_view> dev_content_security_policy;
  bool policy_modification_disabled = false;
  std::optional<std::string_view> extra_response_headers;
  AssetProtocol asset_protocol;
  PagePattern pattern = PagePattern::kBrownfield;
  bool freeze_prototype = false;
  bool private_platform_api = false;
  bool inject_global_script_object = false;
  std::optional<std::string_view> tray_icon;  // the tray is built in code
  std::optional<std::string_view> app_directories_override;
};

inline constexpr WebViewSecurity kWebViewSecurity{};

// ---- Platform services that take settings ----------------------------------------------------

inline constexpr std::string_view kDeepLinkServiceName = "deep-link";
inline constexpr std::string_view kUpdaterServiceName = "updater";
inline constexpr std::array<std::string_view, 1> kDeepLinkSchemes{"vexa-quorvane"};

// ---- Packaging and build locations -----------------------------------------------------------

inline constexpr std::array<std::string_view, 5> kBundleIcons{
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
    "icons/icon.icns", "icons/icon.ico",
};

// Relative to the config folder; whatever it holds at build time becomes the embedded files.
inline constexpr std::string_view kFrontendDist = "../dist";
// Development builds may load the page from here; the built program serves its embedded files.
inline constexpr std::string_view kDevServerAddress = "http://localhost:5173";

// An http(s) origin with an optional path, split into its parts.
struct HttpAddress {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;  // the scheme's default port when none is written
  std::string path;        // "/" when none is written
};

// Accepts "http" or "https" (case-insensitive), a host of letters, digits, dots and hyphens (or a
// bracketed IPv6 literal), an optional port 1..65535 and a path without spaces. No user info,
// query or fragment: a development-server address needs none.
std::expected<HttpAddress, std::string> parse_http_address(std::string_view text);

}  // namespace zelvo::config

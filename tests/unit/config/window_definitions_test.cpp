/*
 * Pins the application description. That covers the two window definitions (main first, avatar
 * second) with their labels, texts, sizes and flags; the unset optional settings; the identity,
 * webview security and packaging values; and the HTTP address parser that reads the development
 * server address. Table-driven tests use pointers to members so that one loop compares both
 * windows key by key.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/application_description.hpp"

namespace zelvo::config {
namespace {

const WindowDefinition& main_window() {
  // Relies on main sitting at index 0 and avatar at index 1, which MainThenAvatar checks.
  return kWindowDefinitions[0];
}
const WindowDefinition& avatar_window() {
  return kWindowDefinitions[1];
}

TEST(WindowDefinitions, MainThenAvatar) {
  ASSERT_EQ(kWindowDefinitions.size(), 2u);
  EXPECT_EQ(main_window().label, "main");
  EXPECT_EQ(avatar_window().label, "avatar");
  // find_window_definition returns a pointer into the array, compared here by address. Labels
  // match case-sensitively, and a failed lookup gives nullptr.
  EXPECT_EQ(find_window_definition(kWindowDefinitions, "avatar"), &avatar_window());
  EXPECT_EQ(find_window_definition(kWindowDefinitions, "main"), &main_window());
  EXPECT_EQ(find_window_definition(kWindowDefinitions, "Avatar"), nullptr);
  EXPECT_EQ(find_window_definition(kWindowDefinitions, ""), nullptr);
}

TEST(WindowDefinitions, TextsAndPage) {
  EXPECT_EQ(main_window().url, "index.html");
  EXPECT_EQ(avatar_window().url, "index.html");
  EXPECT_EQ(main_window().title, "Zelvo Bot Desktop");
  // The em dash is U+2014 in UTF-8: 26 bytes in all.
  EXPECT_EQ(avatar_window().title, "Zelvo Bot \xE2\x80\x94 acesso local");
  // 10 bytes before the dash, 3 for the dash and 13 after it.
  EXPECT_EQ(avatar_window().title.size(), 26u);
}

// Pairs a configuration key name with a pointer to the matching optional member, so one loop
// checks both windows; nullopt means the key is unset.
struct SizeRow {
  const char* key;
  std::optional<double> WindowDefinition::*member;
  std::optional<double> main;
  std::optional<double> avatar;
};

TEST(WindowDefinitions, Sizes) {
  EXPECT_EQ(main_window().width, 430);
  EXPECT_EQ(main_window().height, 680);
  EXPECT_EQ(avatar_window().width, 96);
  EXPECT_EQ(avatar_window().height, 108);
  const SizeRow rows[] = {
      {"minWidth", &WindowDefinition::min_width, 360, 96},
      {"minHeight", &WindowDefinition::min_height, 520, 108},
      {"maxWidth", &WindowDefinition::max_width, std::nullopt, 96},
      {"maxHeight", &WindowDefinition::max_height, std::nullopt, 108},
      {"x", &WindowDefinition::x, std::nullopt, std::nullopt},
      {"y", &WindowDefinition::y, std::nullopt, std::nullopt},
  };
  for (const SizeRow& row : rows) {
    // .* reads the member that the row's pointer names.
    EXPECT_EQ(main_window().*row.member, row.main) << row.key;
    EXPECT_EQ(avatar_window().*row.member, row.avatar) << row.key;
  }
}

TEST(WindowDefinitions, AvatarSizeIsFixed) {
  const WindowDefinition& a = avatar_window();
  // Minimum and maximum both equal the size in each direction, and resizable is false.
  EXPECT_EQ(a.min_width, a.width);
  EXPECT_EQ(a.max_width, a.width);
  EXPECT_EQ(a.min_height, a.height);
  EXPECT_EQ(a.max_height, a.height);
  EXPECT_FALSE(a.resizable);
}

// Same layout as SizeRow, for the boolean members.
struct FlagRow {
  const char* key;
  bool WindowDefinition::*member;
  bool main;
  bool avatar;
};

TEST(WindowDefinitions, Flags) {
  const FlagRow rows[] = {
      {"create", &WindowDefinition::create, true, false},
      {"center", &WindowDefinition::center, false, false},
      {"resizable", &WindowDefinition::resizable, true, false},
      {"maximizable", &WindowDefinition::maximizable, true, false},
      {"minimizable", &WindowDefinition::minimizable, true, false},
      {"closable", &WindowDefinition::closable, true, false},
      {"focus", &WindowDefinition::focus, true, false},
      {"focusable", &WindowDefinition::focusable, true, true},
      {"visible", &WindowDefinition::visible, false, false},
      {"decorations", &WindowDefinition::decorations, false, false},
      {"transparent", &WindowDefinition::transparent, true, true},
      {"shadow", &WindowDefinition::shadow, true, false},
      {"alwaysOnTop", &WindowDefinition::always_on_top, false, true},
      {"skipTaskbar", &WindowDefinition::skip_taskbar, false, true},
      {"acceptFirstMouse", &WindowDefinition::accept_first_mouse, false, true},
      {"dragDropEnabled", &WindowDefinition::drag_drop_enabled, true, true},
      {"allowLinkPreview", &WindowDefinition::allow_link_preview, true, true},
      {"fullscreen", &WindowDefinition::fullscreen, false, false},
      {"maximized", &WindowDefinition::maximized, false, false},
      {"alwaysOnBottom", &WindowDefinition::always_on_bottom, false, false},
      {"visibleOnAllWorkspaces", &WindowDefinition::visible_on_all_workspaces, false, false},
      {"contentProtected", &WindowDefinition::content_protected, false, false},
      {"hiddenTitle", &WindowDefinition::hidden_title, false, false},
      {"incognito", &WindowDefinition::incognito, false, false},
      {"javascriptDisabled", &WindowDefinition::javascript_disabled, false, false},
      {"zoomHotkeysEnabled", &WindowDefinition::zoom_hotkeys_enabled, false, false},
      {"browserExtensionsEnabled", &WindowDefinition::browser_extensions_enabled, false, false},
      {"useHttpsScheme", &WindowDefinition::use_https_scheme, false, false},
  };
  for (const FlagRow& row : rows) {
    EXPECT_EQ(main_window().*row.member, row.main) << row.key;
    EXPECT_EQ(avatar_window().*row.member, row.avatar) << row.key;
  }
}

TEST(WindowDefinitions, UnsetKeysKeepTheShellDefault) {
  // SCOPED_TRACE tags any failure with the window label.
  for (const WindowDefinition& w : kWindowDefinitions) {
    SCOPED_TRACE(std::string(w.label));
    EXPECT_FALSE(w.prevent_overflow);
    EXPECT_EQ(w.title_bar_style, TitleBarStyle::kStandard);
    EXPECT_FALSE(w.theme);
    EXPECT_FALSE(w.background_color);
    EXPECT_FALSE(w.background_throttling);
    EXPECT_FALSE(w.devtools);
    EXPECT_FALSE(w.user_agent);
    EXPECT_FALSE(w.window_classname);
    EXPECT_FALSE(w.tabbing_identifier);
    EXPECT_FALSE(w.traffic_light_position);
    EXPECT_FALSE(w.additional_browser_args);
    EXPECT_FALSE(w.parent);
    EXPECT_FALSE(w.proxy_url);
    EXPECT_FALSE(w.window_effects);
    EXPECT_FALSE(w.data_directory);
    EXPECT_FALSE(w.data_store_identifier);
  }
}

TEST(ApplicationDescription, IdentitySecurityAndPackaging) {
  EXPECT_EQ(kIdentity.product_name, "Zelvo Bot Desktop");
  EXPECT_EQ(kIdentity.version, "2.4.22");
  EXPECT_EQ(kIdentity.identifier, "com.quorvane.vexa.v2");
  // The executable name is left unset.
  EXPECT_FALSE(kIdentity.executable_name);

  const WebViewSecurity& s = kWebViewSecurity;
  ASSERT_EQ(s.capabilities.size(), 2u);
  EXPECT_EQ(s.capabilities[0], "default");
  EXPECT_EQ(s.capabilities[1], "avatar");
  EXPECT_FALSE(s.content_security_policy);
  EXPECT_FALSE(s.dev_content_security_policy);
  EXPECT_FALSE(s.policy_modification_disabled);
  EXPECT_FALSE(s.extra_response_headers);
  EXPECT_FALSE(s.asset_protocol.enabled);
  EXPECT_TRUE(s.asset_protocol.allowed_paths.empty());
  EXPECT_EQ(s.pattern, PagePattern::kBrownfield);
  EXPECT_FALSE(s.freeze_prototype);
  EXPECT_FALSE(s.private_platform_api);
  EXPECT_FALSE(s.inject_global_script_object);
  EXPECT_FALSE(s.tray_icon);
  EXPECT_FALSE(s.app_directories_override);

  const std::string_view icons[] = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                    "icons/icon.icns", "icons/icon.ico"};
  // The icon paths must match in count and in order.
  ASSERT_EQ(kBundleIcons.size(), std::size(icons));
  for (std::size_t i = 0; i < kBundleIcons.size(); ++i)
    EXPECT_EQ(kBundleIcons[i], icons[i]);
  EXPECT_EQ(kFrontendDist, "../dist");
  ASSERT_EQ(kDeepLinkSchemes.size(), 1u);
  EXPECT_EQ(kDeepLinkSchemes[0], "vexa-quorvane");
}

TEST(HttpAddress, ParsesTheDevelopmentServer) {
  // The development server address must parse to http, localhost, port 5173 and path "/".
  const auto dev = parse_http_address(kDevServerAddress);
  ASSERT_TRUE(dev) << dev.error();
  EXPECT_EQ(dev->scheme, "http");
  EXPECT_EQ(dev->host, "localhost");
  EXPECT_EQ(dev->port, 5173);
  EXPECT_EQ(dev->path, "/");
}

TEST(HttpAddress, Forms) {
  struct Row {
    const char* text;
    const char* scheme;
    const char* host;
    std::uint16_t port;
    const char* path;
  };
  // Scheme and host are lower-cased, the port defaults to 443 or 80 by scheme, and the path
  // defaults to "/". A bracketed IPv6 host keeps its brackets.
  const Row good[] = {
      {"HTTPS://Example.COM", "https", "example.com", 443, "/"},
      {"http://127.0.0.1", "http", "127.0.0.1", 80, "/"},
      {"http://[::1]:8080/app/", "http", "[::1]", 8080, "/app/"},
      {"https://dev.local:65535/a/b", "https", "dev.local", 65535, "/a/b"},
  };
  for (const Row& row : good) {
    const auto a = parse_http_address(row.text);
    ASSERT_TRUE(a) << row.text << ": " << a.error();
    EXPECT_EQ(a->scheme, row.scheme) << row.text;
    EXPECT_EQ(a->host, row.host) << row.text;
    EXPECT_EQ(a->port, row.port) << row.text;
    EXPECT_EQ(a->path, row.path) << row.text;
  }
  // Only http and https with a non-empty host are accepted. The port must be plain digits from 1
  // to 65535. User info, spaces, queries and fragments are refused. An IPv6 bracket must close,
  // hold something valid, and be followed only by a port or a path.
  const char* bad[] = {
      "",
      "localhost:5173",
      "ftp://host",
      "http://",
      "http://:80",
      "http://host:",
      "http://host:0",
      "http://host:65536",
      "http://host:-1",
      "http://host:+80",
      "http://user@host",
      "http://ho st",
      "http://host/a b",
      "http://host/?q",
      "http://host/#f",
      "http://[::1",
      "http://[]",
      "http://[::1]x",
      "http://[g::1]",
  };
  for (const char* text : bad)
    EXPECT_FALSE(parse_http_address(text)) << text;
}

}  // namespace
}  // namespace zelvo::config

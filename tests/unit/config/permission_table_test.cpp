/*
 * Checks the permission table that is resolved from the built-in plugin manifests and the
 * capability list against a grant list kept here by hand, and checks the call decisions made from
 * that table. expected_table flattens the two hand lists into a map from full command name to the
 * windows that hold it. authority builds the resolved table once, and every test reads that same
 * object. The tests compare command names and window sets, the order and repeats of grants, a case
 * table of calls by window, origin and command, and a sweep over every command that any manifest
 * allows.
 */
#include "config/permission_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace zelvo::config {
namespace {

// Transcribed by hand from the product's list of grants per window, group by group; it must not
// be derived from the manifest tables it checks.
struct Group {
  // Plugin group name, which expected_table joins as "plugin:" + group + "|" + command. For
  // example, group "event" and command "listen" give "plugin:event|listen".
  const char* group;
  std::vector<const char*> commands;
};

// Commands granted to both the main and the avatar window, 93 in all as TheExpectedTableItself
// counts.
const std::vector<Group> kBothWindows = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "start_dragging",
      "theme",
      "title"}},
};

// Commands granted to main alone, 24 in all. The window group also appears in kBothWindows, but
// with different commands.
const std::vector<Group> kMainOnly = {
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
      "register_action_types", "register_listener", "remove_active", "remove_listener",
      "request_permission", "show"}},
    {"process", {"exit", "restart"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"window", {"hide"}},
};

// Full command name -> windows that hold it.
std::map<std::string, std::set<std::string>> expected_table() {
  // std::map keeps the names sorted and collapses a repeated name into one entry, which the 117
  // count in TheExpectedTableItself would expose.
  std::map<std::string, std::set<std::string>> out;
  for (const Group& g : kBothWindows) {
    for (const char* c : g.commands) {
      out[std::string("plugin:") + g.group + "|" + c] = {"main", "avatar"};
    }
  }
  // Runs after the both-windows loop, so a name listed in both lists would end up with main alone.
  for (const Group& g : kMainOnly) {
    for (const char* c : g.commands)
      out[std::string("plugin:") + g.group + "|" + c] = {"main"};
  }
  return out;
}

// Resolves the capabilities on the first call only and returns the same authority to every later
// caller. The manifests are moved into the authority only after resolve_capabilities has read
// them.
const RuntimeAuthority& authority() {
  static const RuntimeAuthority a = [] {
    ManifestMap manifests = built_in_manifests();
    auto table = resolve_capabilities(manifests, kCapabilities);
    // A failed resolution shows up as a test failure carrying its error text.
    EXPECT_TRUE(table) << table.error();
    return RuntimeAuthority(std::move(manifests), std::move(*table));
  }();
  return a;
}

TEST(PermissionTable, TheExpectedTableItself) {
  // Guards the transcription: 93 commands for both windows, 24 for main alone.
  std::size_t both = 0;
  for (const Group& g : kBothWindows)
    both += g.commands.size();
  std::size_t main_only = 0;
  for (const Group& g : kMainOnly)
    main_only += g.commands.size();
  EXPECT_EQ(both, 93u);
  EXPECT_EQ(main_only, 24u);
  // 93 + 24 = 117, so the map reaches this size only if no full command name repeats within or
  // across the two lists.
  EXPECT_EQ(expected_table().size(), 117u);
}

TEST(PermissionTable, MatchesTheGrantsPerWindow) {
  const PermissionTable& table = authority().table();
  const auto expected = expected_table();
  // Comparing the two name sets first reports every missing or extra command in one message,
  // before the per-name loop looks at the grants.
  std::set<std::string> actual_names;
  for (const auto& [name, grants] : table.allowed_commands)
    actual_names.insert(name);
  std::set<std::string> expected_names;
  for (const auto& [name, windows] : expected)
    expected_names.insert(name);
  EXPECT_EQ(actual_names, expected_names);

  // Every grant must be for local pages, name exactly one window pattern, carry no webview pattern
  // and no scope. The windows gathered from those patterns must equal the expected set.
  for (const auto& [name, grants] : table.allowed_commands) {
    SCOPED_TRACE(name);
    std::set<std::string> windows;
    for (const Grant& g : grants) {
      EXPECT_TRUE(g.local_origin);
      // ASSERT ends the test at the first grant whose pattern count is not one, because
      // window_patterns[0] is read a few lines below.
      ASSERT_EQ(g.window_patterns.size(), 1u);
      EXPECT_TRUE(g.webview_patterns.empty());
      EXPECT_FALSE(g.scope_id);
      windows.insert(g.window_patterns[0]);
    }
    // Names missing from the expected map were already reported by the set comparison, so they are
    // skipped here.
    if (auto it = expected.find(name); it != expected.end()) {
      EXPECT_EQ(windows, it->second);
    }
  }
  // The resolved table holds allow grants only: no denials and no scopes. It also does not cover
  // the program's own commands, which the Cases test sees come back as kOwnCommand.
  EXPECT_TRUE(table.denied_commands.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  EXPECT_TRUE(table.global_scopes.empty());
  EXPECT_FALSE(table.covers_own_commands);
}

TEST(PermissionTable, GrantOrderAndRepeats) {
  const PermissionTable& table = authority().table();
  // Lists the window pattern of each grant in table order, one entry per grant, so a repeated
  // grant shows up twice. at() throws if the name is absent.
  auto labels = [&table](const std::string& name) {
    std::vector<std::string> out;
    for (const Grant& g : table.allowed_commands.at(name))
      out.push_back(g.window_patterns[0]);
    return out;
  };
  using V = std::vector<std::string>;
  // avatar's grants come first; avatar reaches listen and unlisten twice.
  EXPECT_EQ(labels("plugin:event|listen"), (V{"avatar", "avatar", "main"}));
  EXPECT_EQ(labels("plugin:event|unlisten"), (V{"avatar", "avatar", "main"}));
  EXPECT_EQ(labels("plugin:window|start_dragging"), (V{"avatar", "main"}));
  EXPECT_EQ(labels("plugin:window|title"), (V{"avatar", "main"}));
  EXPECT_EQ(labels("plugin:window|hide"), (V{"main"}));
  EXPECT_EQ(labels("plugin:updater|check"), (V{"main"}));
  const auto& listen = table.allowed_commands.at("plugin:event|listen");
  // The two avatar grants of listen are equal as whole grants, not only in their labels.
  EXPECT_EQ(listen[0], listen[1]);
}

TEST(PermissionCheck, Cases) {
  struct Row {
    const char* window;
    PageOrigin origin;
    const char* command;
    CallCheck want;
  };
  // Single-letter aliases keep each row of the case table on one line.
  constexpr auto L = PageOrigin::kLocal;
  constexpr auto R = PageOrigin::kRemote;
  constexpr auto Y = CallCheck::kAllowed;
  constexpr auto N = CallCheck::kRefused;
  constexpr auto O = CallCheck::kOwnCommand;
  // Names without the exact "plugin:" prefix, such as "Plugin:window|hide" or the empty name, come
  // back as kOwnCommand even from a remote page. Plugin names are refused unless a grant matches.
  // The channel fetch command is allowed for local pages without any grant and refused for remote
  // ones.
  const Row rows[] = {
      // What the page actually calls.
      {"main", L, "plugin:window|hide", Y},
      {"main", L, "plugin:window|start_dragging", Y},
      {"main", L, "plugin:window|internal_toggle_maximize", Y},
      {"main", L, "plugin:updater|check", Y},
      {"main", L, "plugin:updater|download_and_install", Y},
      {"main", L, "plugin:resources|close", Y},
      {"main", L, "plugin:process|restart", Y},
      {"avatar", L, "plugin:window|start_dragging", Y},
      {"avatar", L, "plugin:window|internal_toggle_maximize", Y},
      {"avatar", L, "plugin:event|listen", Y},
      {"avatar", L, "plugin:event|unlisten", Y},
      // The avatar may not hide itself, update or restart.
      {"avatar", L, "plugin:window|hide", N},
      {"avatar", L, "plugin:updater|check", N},
      {"avatar", L, "plugin:updater|download_and_install", N},
      {"avatar", L, "plugin:process|restart", N},
      {"avatar", L, "plugin:notification|notify", N},
      // Nobody changes windows beyond hide, drag and the maximize toggle.
      {"main", L, "plugin:window|show", N},
      {"main", L, "plugin:window|close", N},
      {"main", L, "plugin:window|set_position", N},
      {"main", L, "plugin:window|toggle_maximize", N},
      {"main", L, "plugin:webview|print", N},
      {"main", L, "plugin:app|exit", N},
      // Services nobody is granted.
      {"main", L, "plugin:deep-link|get_current", N},
      {"avatar", L, "plugin:deep-link|register", N},
      {"main", L, "plugin:global-shortcut|register", N},
      {"main", L, "plugin:opener|open_url", N},
      {"avatar", L, "plugin:opener|open_path", N},
      // Another origin holds nothing.
      {"main", R, "plugin:window|hide", N},
      {"main", R, "plugin:process|restart", N},
      {"avatar", R, "plugin:event|listen", N},
      // Labels compare exactly.
      {"Main", L, "plugin:window|hide", N},
      {"main ", L, "plugin:window|hide", N},
      {"other", L, "plugin:event|listen", N},
      {"", L, "plugin:event|listen", N},
      {"*", L, "plugin:event|listen", N},
      // Names compare exactly.
      {"main", L, "plugin:window|hide ", N},
      {"main", L, "plugin:window|Hide", N},
      {"main", L, "plugin:core:window|hide", N},
      {"main", L, "plugin:window|", N},
      {"main", L, "plugin:", N},
      // The program's own commands are not the table's business.
      {"main", L, "open_main_from_avatar", O},
      {"avatar", L, "send_quorvane_message", O},
      {"avatar", R, "get_quorvane_status", O},
      {"main", L, "Plugin:window|hide", O},
      {"main", L, "", O},
      // The channel fetch needs no grant, but only the local origin may call it.
      {"main", L, kChannelFetchCommand.data(), Y},
      {"avatar", L, kChannelFetchCommand.data(), Y},
      {"main", R, kChannelFetchCommand.data(), N},
  };
  // Each row is checked with EXPECT, so one wrong row does not hide the others. The message names
  // the window, the origin and the command.
  for (const Row& row : rows) {
    EXPECT_EQ(authority().check(row.window, row.origin, row.command), row.want)
        << row.window << " " << (row.origin == L ? "local" : "remote") << " " << row.command;
  }
}

// The view is 6 bytes long: "main", a NUL, then "x". The label must be compared over its full
// length, not read up to the NUL, so it must not match "main".
TEST(PermissionCheck, LabelWithEmbeddedNulIsRefused) {
  EXPECT_EQ(
      authority().check(std::string_view("main\0x", 6), PageOrigin::kLocal, "plugin:window|hide"),
      CallCheck::kRefused);
}

// Turns every command allowed by each manifest permission into its full name. It then checks both
// windows from both origins: a local call must be allowed exactly when the expected map grants
// that window, and a remote call must always be refused.
TEST(PermissionCheck, AgreesWithTheExpectedTableForEveryManifestCommand) {
  const auto expected = expected_table();
  std::size_t checked = 0;
  for (const auto& [key, manifest] : authority().manifests()) {
    for (const auto& [id, permission] : manifest.permissions) {
      for (const std::string& command : permission.allowed_commands) {
        const std::string name = full_command_name(key, command);
        const auto it = expected.find(name);
        for (const char* window : {"main", "avatar"}) {
          // A name absent from the expected map counts as granted to neither window.
          const bool granted = it != expected.end() && it->second.contains(window);
          EXPECT_EQ(authority().check(window, PageOrigin::kLocal, name),
                    granted ? CallCheck::kAllowed : CallCheck::kRefused)
              << window << " " << name;
          EXPECT_EQ(authority().check(window, PageOrigin::kRemote, name), CallCheck::kRefused)
              << window << " " << name;
        }
        // Counts listings, not distinct names: a command listed by two permissions is counted
        // twice. The total must be 200.
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 200u);
}

TEST(PermissionCheck, RefusalNamesTheCommand) {
  // The refusal text must contain the refused command name somewhere.
  EXPECT_NE(refusal_text("plugin:window|hide").find("plugin:window|hide"), std::string::npos);
}

}  // namespace
}  // namespace zelvo::config

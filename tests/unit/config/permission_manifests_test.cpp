/*
 * Tests the built-in permission manifests and how capabilities resolve against them. The first
 * group checks the fixed manifest map: its key order and counts, that each command has exactly one
 * allow- and one deny- permission, that default-set members exist, and that the opener URL scope
 * is the only scope anywhere. The second group resolves one or two identifiers for a test window
 * into a PermissionTable and checks the command counts, deny-over-allow, errors for unknown
 * identifiers, and that a set cycle fails instead of looping.
 */
#include "config/permission_manifests.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "config/permission_table.hpp"

namespace zelvo::config {
namespace {

// Built once on first use and shared by every test below.
const ManifestMap& manifests() {
  static const ManifestMap map = built_in_manifests();
  return map;
}

// A std::set removes duplicates, because each command appears in both its allow- and its deny-
// permission.
std::set<std::string> commands_of(const Manifest& m) {
  std::set<std::string> out;
  for (const auto& [id, p] : m.permissions) {
    out.insert(p.allowed_commands.begin(), p.allowed_commands.end());
    out.insert(p.denied_commands.begin(), p.denied_commands.end());
  }
  return out;
}

TEST(PermissionManifests, CountsAndOrder) {
  struct Row {
    const char* key;
    std::size_t permissions;
    std::size_t commands;
    std::size_t default_members;
  };
  // Rows must follow the map's key order, which is byte order, so "core" sorts before "core:app"
  // and "deep-link" after "core:window". Permissions are twice the commands except in opener,
  // where 7 = 2 × 3 + 1 because of the scope-only entry.
  const Row rows[] = {
      {"core", 0, 0, 9},
      {"core:app", 32, 16, 8},
      {"core:event", 8, 4, 4},
      {"core:image", 10, 5, 5},
      {"core:menu", 44, 22, 22},
      {"core:path", 16, 8, 8},
      {"core:resources", 2, 1, 1},
      {"core:tray", 24, 12, 12},
      {"core:webview", 36, 18, 4},
      {"core:window", 158, 79, 28},
      {"deep-link", 8, 4, 1},
      {"global-shortcut", 10, 5, 0},
      {"notification", 34, 17, 17},
      {"opener", 7, 3, 3},
      {"process", 4, 2, 2},
      {"updater", 8, 4, 4},
  };
  ASSERT_EQ(manifests().size(), std::size(rows));
  std::size_t permissions = 0;
  std::size_t commands = 0;
  auto it = manifests().begin();
  for (const Row& row : rows) {
    ASSERT_EQ(it->first, row.key);
    const Manifest& m = it->second;
    EXPECT_EQ(m.permissions.size(), row.permissions) << row.key;
    EXPECT_EQ(commands_of(m).size(), row.commands) << row.key;
    // ASSERT because default_set is dereferenced on the next lines.
    ASSERT_TRUE(m.default_set) << row.key;
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_EQ(m.default_set->members.size(), row.default_members) << row.key;
    EXPECT_TRUE(m.permission_sets.empty()) << row.key;
    EXPECT_FALSE(m.global_scope_schema) << row.key;
    permissions += m.permissions.size();
    commands += commands_of(m).size();
    ++it;
  }
  // 401 = 2 × 200 + 1: two permissions per command plus the opener's scope-only permission.
  EXPECT_EQ(permissions, 401u);
  EXPECT_EQ(commands, 200u);
}

// Permissions iterate in byte order, so the loop flags any allow- entry seen after a deny- entry.
TEST(PermissionManifests, EveryCommandHasItsAllowAndDenyPermission) {
  for (const auto& [key, m] : manifests()) {
    SCOPED_TRACE(key);
    bool seen_deny = false;
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      EXPECT_FALSE(p.description);
      EXPECT_FALSE(p.platforms);
      EXPECT_FALSE(p.version);
      // Byte order puts every allow- entry before every deny- entry.
      if (id.starts_with("deny-")) seen_deny = true;
      if (id.starts_with("allow-")) {
        EXPECT_FALSE(seen_deny) << id;
      }
    }
    for (const std::string& command : commands_of(m)) {
      // Each command needs a one-command allow- permission with no scope and a matching
      // one-command deny- permission.
      const auto allow = m.permissions.find(allow_permission_id(command));
      ASSERT_NE(allow, m.permissions.end()) << command;
      EXPECT_EQ(allow->second.allowed_commands, std::vector<std::string>{command});
      EXPECT_TRUE(allow->second.denied_commands.empty());
      EXPECT_FALSE(allow->second.allowed_scope);
      const auto deny = m.permissions.find(deny_permission_id(command));
      ASSERT_NE(deny, m.permissions.end()) << command;
      EXPECT_EQ(deny->second.denied_commands, std::vector<std::string>{command});
      EXPECT_TRUE(deny->second.allowed_commands.empty());
    }
  }
}

// Members of the "core" default set name other manifests' default sets. The others name
// permissions in their own manifest.
TEST(PermissionManifests, DefaultSetMembersExist) {
  for (const auto& [key, m] : manifests()) {
    for (const std::string& member : m.default_set->members) {
      if (key == "core") {
        // Splitting at the last colon keeps multi-part keys whole: "core:window:default" becomes
        // "core:window" and "default".
        const std::size_t colon = member.rfind(':');
        ASSERT_NE(colon, std::string::npos);
        const auto other = manifests().find(member.substr(0, colon));
        ASSERT_NE(other, manifests().end()) << member;
        EXPECT_EQ(member.substr(colon + 1), "default");
      } else {
        EXPECT_TRUE(m.permissions.contains(member)) << key << ":" << member;
      }
    }
  }
  const std::vector<std::string> core = manifests().at("core").default_set->members;
  // Compared as a vector, so the member order must match exactly as well.
  EXPECT_EQ(core, (std::vector<std::string>{
                      "core:path:default", "core:event:default", "core:window:default",
                      "core:webview:default", "core:app:default", "core:image:default",
                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(manifests().at("updater").default_set->members,
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install",
                                      "allow-download-and-install"}));
  EXPECT_EQ(manifests().at("deep-link").default_set->members,
            std::vector<std::string>{"allow-get-current"});
  EXPECT_TRUE(manifests().at("global-shortcut").default_set->members.empty());
}

TEST(PermissionManifests, NamesAndNotableEntries) {
  // Underscores in a command become hyphens in its permission identifier.
  EXPECT_EQ(allow_permission_id("start_dragging"), "allow-start-dragging");
  EXPECT_EQ(deny_permission_id("set_as_help_menu_for_nsapp"), "deny-set-as-help-menu-for-nsapp");
  // The "core:" prefix is dropped in the full name, while plugin keys such as "updater" are kept
  // as they are.
  EXPECT_EQ(full_command_name("core:window", "start_dragging"), "plugin:window|start_dragging");
  EXPECT_EQ(full_command_name("updater", "check"), "plugin:updater|check");
  EXPECT_EQ(full_command_name("deep-link", "get_current"), "plugin:deep-link|get_current");

  EXPECT_TRUE(manifests().at("core").permissions.empty());
  const Manifest& window = manifests().at("core:window");
  // hide is outside the window default set, title inside it; both have both permissions.
  EXPECT_TRUE(window.permissions.contains("allow-hide"));
  EXPECT_TRUE(window.permissions.contains("deny-title"));
  const auto& defaults = window.default_set->members;
  EXPECT_EQ(std::count(defaults.begin(), defaults.end(), "allow-hide"), 0);
  EXPECT_EQ(std::count(defaults.begin(), defaults.end(), "allow-title"), 1);
  // One bare identifier, two manifests, two different commands.
  EXPECT_EQ(manifests().at("core:resources").permissions.at("allow-close").allowed_commands,
            std::vector<std::string>{"close"});
  EXPECT_EQ(window.permissions.at("allow-close").allowed_commands,
            std::vector<std::string>{"close"});
}

TEST(PermissionManifests, OpenerUrlScope) {
  const Manifest& opener = manifests().at("opener");
  EXPECT_EQ(opener.default_set->members,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                      "allow-default-urls"}));
  // This permission carries no commands, only an allowed scope of four entries, each keyed by
  // "url".
  const Permission& urls = opener.permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty());
  EXPECT_TRUE(urls.denied_commands.empty());
  EXPECT_FALSE(urls.denied_scope);
  ASSERT_TRUE(urls.allowed_scope);
  ASSERT_EQ(urls.allowed_scope->size(), 4u);
  const char* want[] = {"mailto:*", "tel:*", "http://*", "https://*"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*urls.allowed_scope)[i], (ScopeValue{{"url", want[i]}})) << i;
  }
  // The only scope entries anywhere.
  for (const auto& [key, m] : manifests()) {
    for (const auto& [id, p] : m.permissions) {
      if (key == "opener" && id == "allow-default-urls") continue;
      EXPECT_FALSE(p.allowed_scope) << key << ":" << id;
      EXPECT_FALSE(p.denied_scope) << key << ":" << id;
    }
  }
}

// Resolving one identifier for a lone test window.
std::expected<PermissionTable, std::string> resolve_one(std::string_view id) {
  static constexpr std::string_view kWindows[] = {"w"};
  const std::string_view ids[] = {id};
  const Capability capability{"test", kWindows, ids};
  return resolve_capabilities(manifests(), std::span(&capability, 1));
}

TEST(PermissionResolution, SingleIdentifiers) {
  struct Row {
    const char* id;
    std::size_t commands;
  };
  // core:default gives 92 = 8 + 4 + 28 + 4 + 8 + 5 + 1 + 22 + 12, the default-set sizes of the
  // nine core manifests it lists. opener:default has three members but gives two commands, because
  // allow-default-urls only adds a scope.
  const Row rows[] = {
      {"core:default", 92},          {"notification:default", 17},   {"updater:default", 4},
      {"process:default", 2},        {"global-shortcut:default", 0}, {"deep-link:default", 1},
      {"core:window:allow-hide", 1}, {"core:webview:default", 4},    {"core:window:default", 28},
      {"opener:default", 2},
  };
  for (const Row& row : rows) {
    const auto table = resolve_one(row.id);
    ASSERT_TRUE(table) << row.id << ": " << table.error();
    EXPECT_EQ(table->allowed_commands.size(), row.commands) << row.id;
    EXPECT_TRUE(table->denied_commands.empty()) << row.id;
    EXPECT_TRUE(table->command_scopes.empty()) << row.id;
  }
  EXPECT_TRUE(
      resolve_one("deep-link:default")->allowed_commands.contains("plugin:deep-link|get_current"));
  EXPECT_TRUE(
      resolve_one("core:window:allow-hide")->allowed_commands.contains("plugin:window|hide"));
  EXPECT_TRUE(resolve_one("core:resources:allow-close")
                  ->allowed_commands.contains("plugin:resources|close"));
  EXPECT_TRUE(
      resolve_one("core:window:allow-close")->allowed_commands.contains("plugin:window|close"));
}

TEST(PermissionResolution, OpenerDefaultCarriesTheUrlScope) {
  const auto table = resolve_one("opener:default");
  ASSERT_TRUE(table);
  EXPECT_TRUE(table->allowed_commands.contains("plugin:opener|open_url"));
  EXPECT_TRUE(table->allowed_commands.contains("plugin:opener|reveal_item_in_dir"));
  ASSERT_TRUE(table->global_scopes.contains("opener"));
  EXPECT_EQ(table->global_scopes.at("opener").allowed.size(), 4u);
  EXPECT_TRUE(table->global_scopes.at("opener").denied.empty());
}

// core:window:default includes allow-title, so this shows that an explicit deny wins over an allow
// from a default set, while other defaults such as theme stay allowed.
TEST(PermissionResolution, DenyPermissionsRefuseWhatOthersAllow) {
  static constexpr std::string_view kWindows[] = {"w"};
  static constexpr std::string_view kIds[] = {"core:window:default", "core:window:deny-title"};
  const Capability capability{"test", kWindows, kIds};
  auto table = resolve_capabilities(manifests(), std::span(&capability, 1));
  ASSERT_TRUE(table);
  EXPECT_TRUE(table->denied_commands.contains("plugin:window|title"));
  // The authority takes ownership of the resolved table.
  const RuntimeAuthority authority(manifests(), std::move(*table));
  EXPECT_EQ(authority.check("w", PageOrigin::kLocal, "plugin:window|title"), CallCheck::kRefused);
  EXPECT_EQ(authority.check("w", PageOrigin::kLocal, "plugin:window|theme"), CallCheck::kAllowed);
}

TEST(PermissionResolution, UnknownIdentifiersAreErrors) {
  // Every case is an error: a bare set name, an unknown permission, an unknown manifest, a
  // trailing colon, a manifest key with no permission, and empty text.
  for (const char* id : {"default", "core:window:allow-nothing", "nothing:default",
                         "core:window:allow-hide:", "core:window", ""}) {
    EXPECT_FALSE(resolve_one(id)) << id;
  }
}

// x:default expands to the set "loop", whose only member is x:default again, so resolution has to
// detect the cycle and return an error.
TEST(PermissionResolution, SetCyclesStop) {
  ManifestMap map;
  Manifest m;
  m.default_set = PermissionSet{.identifier = "default", .description = "", .members = {"loop"}};
  m.permission_sets.emplace(
      "loop", PermissionSet{.identifier = "loop", .description = "", .members = {"x:default"}});
  map.emplace("x", std::move(m));
  static constexpr std::string_view kWindows[] = {"w"};
  static constexpr std::string_view kIds[] = {"x:default"};
  const Capability capability{"test", kWindows, kIds};
  EXPECT_FALSE(resolve_capabilities(map, std::span(&capability, 1)));
}

}  // namespace
}  // namespace zelvo::config

#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/permission_manifests.hpp"

namespace zelvo::config {

// Binds windows to permission identifiers of the manifests. Grants hold only for pages served
// from the application's own embedded files; no capability names a remote origin.
struct Capability {
  std::string_view identifier;
  std::span<const std::string_view> windows;
  std::span<const std::string_view> permissions;
};

inline constexpr std::string_view kDefaultCapabilityWindows[] = {"main"};
inline constexpr std::string_view kDefaultCapabilityPermissions[] = {
    "core:default",    "notification:default",   "updater:default",
    "process:default", "core:window:allow-hide", "core:window:allow-start-dragging",
};
inline constexpr std::string_view kAvatarCapabilityWindows[] = {"avatar"};
inline constexpr std::string_view kAvatarCapabilityPermissions[] = {
    "core:default",
    "core:event:allow-listen",
    "core:event:allow-unlisten",
    "core:window:allow-start-dragging",
};

// In the order the web-view security settings reference them.
inline constexpr std::array<Capability, 2> kCapabilities{{
    {"default", kDefaultCapabilityWindows, kDefaultCapabilityPermissions},
    {"avatar", kAvatarCapabilityWindows, kAvatarCapabilityPermissions},
}};

// Where the calling page came from: the application's own embedded files, or anywhere else.
enum class PageOrigin : std::uint8_t { kLocal, kRemote };

// One capability's hold on one command.
struct Grant {
  bool local_origin = true;
  std::vector<std::string> window_patterns;   // glob patterns of window labels
  std::vector<std::string> webview_patterns;  // glob patterns of web-view labels
  std::optional<std::size_t> scope_id;

  friend bool operator==(const Grant&, const Grant&) = default;
};

struct ScopeEntries {
  std::vector<ScopeValue> allowed;
  std::vector<ScopeValue> denied;
};

// Built once with the application context and never changed; keyed by full command name
// ("plugin:window|hide"). Several grants under one name mean several routes to the command.
struct PermissionTable {
  std::map<std::string, std::vector<Grant>> allowed_commands;
  std::map<std::string, std::vector<Grant>> denied_commands;
  std::map<std::string, ScopeEntries> command_scopes;  // by full command name
  std::map<std::string, ScopeEntries> global_scopes;   // by manifest key
  // The program's own commands are not described by any manifest, so the table never covers them.
  bool covers_own_commands = false;
};

// Resolves the capabilities against the manifests. Capabilities are taken in the byte order of
// their identifiers, each permission identifier in declared order, sets member by member. An
// identifier that names no manifest, permission or set is an error, as is a set nested too deep.
std::expected<PermissionTable, std::string> resolve_capabilities(
    const ManifestMap& manifests, std::span<const Capability> capabilities);

// The shell's own command that hands a page the data sent over a channel; needs no grant, only
// the local origin.
inline constexpr std::string_view kChannelFetchCommand = "plugin:channel|fetch";

enum class CallCheck : std::uint8_t {
  kAllowed,     // a built-in command this window may call
  kRefused,     // a built-in command it may not: answer with refusal_text, run nothing
  kOwnCommand,  // not a built-in command: goes to the dispatcher, whose commands gate themselves
};

// The refusal a page receives for a built-in command it may not call; names the command.
std::string refusal_text(std::string_view command);

// The manifests and the permission table, as the shell keeps them for the life of the process.
// Immutable, so lookups from any thread are safe.
class RuntimeAuthority {
 public:
  RuntimeAuthority(ManifestMap manifests, PermissionTable table)
      : manifests_(std::move(manifests)), table_(std::move(table)) {}

  const ManifestMap& manifests() const { return manifests_; }
  const PermissionTable& table() const { return table_; }

  // The check made before any call a page makes. Each web view here carries its window's label,
  // so the window label is matched against both kinds of label pattern.
  CallCheck check(std::string_view window_label, PageOrigin origin, std::string_view command) const;

 private:
  ManifestMap manifests_;
  PermissionTable table_;
};

}  // namespace zelvo::config

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvo::config {

// null, boolean, number, text, list or map: whatever a scope entry holds.
using ScopeValue = nlohmann::json;

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<ScopeValue>> allowed_scope;
  std::optional<std::vector<ScopeValue>> denied_scope;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
  std::optional<std::uint32_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // bare identifiers, or full names of other manifests' sets
};

// The shell's declaration of the permissions of one built-in module or platform service.
struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;  // byte order: allow- before deny-
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// Keyed by manifest key ("core", "core:window", "updater"), byte order.
using ManifestMap = std::map<std::string, Manifest>;

// The sixteen manifests of the shell's built-in modules and platform services. Every command
// gets an "allow-" and a "deny-" permission; the only other permission is the opener's URL scope.
ManifestMap built_in_manifests();

// "allow-" or "deny-" followed by the command with underscores turned into hyphens.
std::string allow_permission_id(std::string_view command);
std::string deny_permission_id(std::string_view command);

// The name a page invokes: "plugin:", the manifest key less a leading "core:", "|", the command.
std::string full_command_name(std::string_view manifest_key, std::string_view command);

}  // namespace zelvo::config

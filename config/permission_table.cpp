/*
 * Turns the capability list into a lookup table of grants and answers, per call, whether a window
 * may invoke a built-in command. resolve_capabilities passes each capability's permission
 * identifiers to Resolver. Resolver splits a full identifier into manifest key and local name and
 * expands sets recursively. For each plain permission it appends one Grant per command and merges
 * the permission's scopes into the shared PermissionTable. RuntimeAuthority::check later reads
 * only the allowed and denied maps, matching the window label against each grant's glob patterns.
 */
#include "config/permission_table.hpp"

#include <fnmatch.h>

#include <algorithm>

namespace zelvo::config {
namespace {

// Depth starts at 0 for a capability's identifier and rises by one per set level. A chain deeper
// than eight sets, a cycle of sets included, ends with an error instead of recursing without end.
constexpr int kMaxSetDepth = 8;
constexpr std::string_view kBuiltInPrefix = "plugin:";

// Borrows the manifests, the table being filled and the current capability. All three must outlive
// the resolver, which lives for one pass of the capability loop.
struct Resolver {
  const ManifestMap& manifests;
  PermissionTable& table;
  const Capability& capability;

  // Each grant copies the capability's window labels as patterns and leaves web-view patterns
  // empty, local_origin true and no scope id. A capability with windows {"main"} yields the single
  // pattern "main".
  Grant grant() const {
    Grant g;
    for (std::string_view w : capability.windows)
      g.window_patterns.emplace_back(w);
    return g;
  }

  // Every command yields its own Grant, so two capabilities granting the same command leave two
  // entries under one name.
  void apply(std::string_view manifest_key, const Permission& p) const {
    for (const std::string& command : p.allowed_commands) {
      table.allowed_commands[full_command_name(manifest_key, command)].push_back(grant());
    }
    for (const std::string& command : p.denied_commands) {
      table.denied_commands[full_command_name(manifest_key, command)].push_back(grant());
    }
    if (!p.allowed_scope && !p.denied_scope) return;
    // A scope on a permission without commands applies to the whole manifest.
    auto merge = [&p](ScopeEntries& entries) {
      if (p.allowed_scope) {
        entries.allowed.insert(entries.allowed.end(), p.allowed_scope->begin(),
                               p.allowed_scope->end());
      }
      if (p.denied_scope) {
        entries.denied.insert(entries.denied.end(), p.denied_scope->begin(), p.denied_scope->end());
      }
    };
    // Only allowed commands get entries of their own in command_scopes; denied commands add no
    // scope.
    if (p.allowed_commands.empty() && p.denied_commands.empty()) {
      merge(table.global_scopes[std::string(manifest_key)]);
    }
    for (const std::string& command : p.allowed_commands) {
      merge(table.command_scopes[full_command_name(manifest_key, command)]);
    }
  }

  std::expected<void, std::string> resolve_in(const std::string& manifest_key,
                                              const Manifest& manifest, std::string_view id,
                                              int depth) const {
    if (depth > kMaxSetDepth) return std::unexpected("permission sets nested too deep");
    const PermissionSet* set = nullptr;
    // The name "default" reaches default_set only when the manifest declares one. Otherwise it is
    // looked up like any other name, permissions before sets.
    if (id == "default" && manifest.default_set) {
      set = &*manifest.default_set;
    } else if (auto p = manifest.permissions.find(std::string(id));
               p != manifest.permissions.end()) {
      apply(manifest_key, p->second);
      return {};
    } else if (auto s = manifest.permission_sets.find(std::string(id));
               s != manifest.permission_sets.end()) {
      set = &s->second;
    }
    if (set == nullptr) {
      return std::unexpected("unknown permission " + manifest_key + ":" + std::string(id));
    }
    // A member without a colon is local to this manifest; one with a colon is resolved from the
    // top as a full identifier. The first failing member aborts the whole set, after earlier
    // members have already written their grants.
    for (const std::string& member : set->members) {
      auto done = member.find(':') == std::string::npos
                      ? resolve_in(manifest_key, manifest, member, depth + 1)
                      : resolve(member, depth + 1);
      if (!done) return done;
    }
    return {};
  }

  std::expected<void, std::string> resolve(std::string_view full_id, int depth) const {
    // The last colon separates manifest from permission, so "core:window:allow-hide" becomes
    // manifest "core:window" and identifier "allow-hide".
    const std::size_t colon = full_id.rfind(':');
    if (colon == std::string_view::npos) {
      return std::unexpected("permission identifier without a manifest: " + std::string(full_id));
    }
    const std::string key(full_id.substr(0, colon));
    const auto manifest = manifests.find(key);
    if (manifest == manifests.end()) return std::unexpected("unknown manifest " + key);
    return resolve_in(key, manifest->second, full_id.substr(colon + 1), depth);
  }
};

// With flags 0, a "*" also matches "/" and a leading dot. Any one matching pattern is enough.
bool glob_matches(const std::vector<std::string>& patterns, const std::string& label) {
  // fnmatch stops at a NUL, which would let "main\0x" pass for "main".
  if (label.find('\0') != std::string::npos) return false;
  return std::any_of(patterns.begin(), patterns.end(), [&label](const std::string& pattern) {
    return fnmatch(pattern.c_str(), label.c_str(), 0) == 0;
  });
}

// A grant counts only for local pages. For those, the label may match either the grant's window
// patterns or its web-view patterns.
bool holds(const std::vector<Grant>& grants, const std::string& label, PageOrigin origin) {
  return std::any_of(grants.begin(), grants.end(), [&](const Grant& g) {
    return g.local_origin && origin == PageOrigin::kLocal &&
           (glob_matches(g.window_patterns, label) || glob_matches(g.webview_patterns, label));
  });
}

}  // namespace

std::expected<PermissionTable, std::string> resolve_capabilities(
    const ManifestMap& manifests, std::span<const Capability> capabilities) {
  std::vector<const Capability*> ordered;
  for (const Capability& c : capabilities)
    ordered.push_back(&c);
  // Stable sorting by identifier fixes the order in which grants are appended, whatever the span's
  // order: "avatar" resolves before "default" in kCapabilities.
  std::stable_sort(ordered.begin(), ordered.end(), [](const Capability* a, const Capability* b) {
    return a->identifier < b->identifier;
  });

  PermissionTable table;
  for (const Capability* capability : ordered) {
    const Resolver resolver{manifests, table, *capability};
    for (std::string_view id : capability->permissions) {
      // The first error ends resolution and discards the partly filled table.
      if (auto done = resolver.resolve(id, 0); !done) return std::unexpected(done.error());
    }
  }
  return table;
}

// For "plugin:window|hide" this yields "plugin:window|hide not allowed on this window".
std::string refusal_text(std::string_view command) {
  return std::string(command) + " not allowed on this window";
}

// Checks run in a fixed order: commands without the "plugin:" prefix pass through, then the
// channel fetch, then denials, then grants. A denial held by the window wins over any grant, and a
// name absent from both maps is refused.
CallCheck RuntimeAuthority::check(std::string_view window_label, PageOrigin origin,
                                  std::string_view command) const {
  if (!command.starts_with(kBuiltInPrefix)) return CallCheck::kOwnCommand;
  // The channel fetch needs no grant, but a page of another origin holds no built-in command.
  if (command == kChannelFetchCommand) {
    return origin == PageOrigin::kLocal ? CallCheck::kAllowed : CallCheck::kRefused;
  }
  const std::string name(command);
  const std::string label(window_label);
  if (auto denied = table_.denied_commands.find(name);
      denied != table_.denied_commands.end() && holds(denied->second, label, origin)) {
    return CallCheck::kRefused;
  }
  if (auto allowed = table_.allowed_commands.find(name);
      allowed != table_.allowed_commands.end() && holds(allowed->second, label, origin)) {
    return CallCheck::kAllowed;
  }
  return CallCheck::kRefused;
}

}  // namespace zelvo::config

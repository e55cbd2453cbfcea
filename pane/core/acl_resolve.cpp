/*
 * Turns capabilities into the grant table. resolve_capabilities feeds each capability in order to
 * one Resolver. add compiles the capability's label globs and origins into a list of grant
 * entries, then walks its permission references, expanding groups recursively, to collect
 * permissions. It then appends a copy of that entry list under the key of each allowed or denied
 * command. The resolver's table, its remote-pattern cache and its scope counter persist across
 * capabilities, so scope ids stay unique and equal pattern texts share one compiled pattern; take
 * moves the table out after the last add.
 */
#include "pane/core/acl_resolve.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pane/core/acl_catalogue.hpp"

namespace pane {
namespace {

constexpr std::string_view default_group_identifier = "default";

// A permission reached from a capability, with the manifest that holds it.
struct ReachedPermission {
  // Views the catalogue's map key, so it stays valid as long as the catalogue outlives the
  // resolver.
  std::string_view manifest;
  const AccessPermission* permission;
};

class Resolver {
 public:
  explicit Resolver(const PermissionCatalogue& catalogue) : catalogue_(catalogue) {}

  base::Result<void> add(const Capability& capability);
  // Leaves the resolver's table moved-from, so it is called once, after the last add.
  GrantTable take() { return std::move(table_); }

 private:
  base::Result<void> walk(std::string_view context, std::string_view reference);
  base::Result<std::shared_ptr<const base::UrlPattern>> remote_pattern(const std::string& text);

  const PermissionCatalogue& catalogue_;
  GrantTable table_;
  std::vector<ReachedPermission> reached_;
  // Compared by address: only a group inside its own open chain is an error, while a group reached
  // along two separate branches is simply walked twice.
  std::vector<const PermissionGroup*> open_groups_;  // the groups being walked, outermost first
  std::map<std::string, std::shared_ptr<const base::UrlPattern>, std::less<>> remote_patterns_;
  // Shared across all capabilities, so every command-bound scope gets its own key in
  // command_scopes.
  std::uint64_t next_scope_id_ = 0;
};

base::Result<void> Resolver::walk(std::string_view context, std::string_view reference) {
  // The manifest name may itself hold colons ("core:path:default"), so the identifier is what
  // follows the last one.
  std::string_view manifest_name = context;
  std::string_view identifier = reference;
  // Example: "core:path:default" in any context gives manifest "core:path" and identifier
  // "default", while a bare "allow-x" walked from "core:window" stays in "core:window".
  if (auto colon = reference.rfind(':'); colon != std::string_view::npos) {
    manifest_name = reference.substr(0, colon);
    identifier = reference.substr(colon + 1);
  }
  auto manifest = catalogue_.find(std::string(manifest_name));
  if (manifest == catalogue_.end())
    return base::error(fmt::format("permission {} names the unknown manifest {}", reference, manifest_name));

  const PermissionGroup* group = nullptr;
  // "default" always means the manifest's default group and is checked before permissions and
  // named groups; a manifest without one falls through to the not-found error.
  if (identifier == default_group_identifier) {
    if (manifest->second.default_group) group = &*manifest->second.default_group;
  } else if (auto permission = manifest->second.permissions.find(std::string(identifier));
             permission != manifest->second.permissions.end()) {
    // A permission ends the recursion and is recorded without deduplication, so reaching it twice
    // grants its commands twice.
    reached_.push_back({manifest->first, &permission->second});
    return {};
  } else if (auto named = manifest->second.groups.find(std::string(identifier));
             named != manifest->second.groups.end()) {
    group = &named->second;
  }
  if (!group) return base::error(fmt::format("permission {} not found in manifest {}", identifier, manifest_name));

  if (std::find(open_groups_.begin(), open_groups_.end(), group) != open_groups_.end())
    return base::error(fmt::format("permission group {} contains itself", reference));
  open_groups_.push_back(group);
  for (const std::string& member : group->members) {
    // Bare members name entries of the group's own manifest.
    if (auto walked = walk(manifest->first, member); !walked) return walked;
  }
  open_groups_.pop_back();
  return {};
}

base::Result<std::shared_ptr<const base::UrlPattern>> Resolver::remote_pattern(const std::string& text) {
  // Cache hit: equal texts share one compiled pattern across all capabilities.
  if (auto known = remote_patterns_.find(text); known != remote_patterns_.end()) return known->second;
  auto compiled = compile_remote_pattern(text);
  if (!compiled) return std::unexpected(compiled.error());
  auto shared = std::make_shared<const base::UrlPattern>(std::move(*compiled));
  remote_patterns_.emplace(text, shared);
  return shared;
}

base::Result<void> Resolver::add(const Capability& capability) {
  // A single glob that fails to compile fails the whole capability.
  auto compile_globs = [](const std::vector<std::string>& texts) -> base::Result<std::vector<base::GlobPattern>> {
    std::vector<base::GlobPattern> patterns;
    patterns.reserve(texts.size());
    for (const std::string& text : texts) {
      auto pattern = base::GlobPattern::compile(text);
      if (!pattern) return std::unexpected(pattern.error());
      patterns.push_back(std::move(*pattern));
    }
    return patterns;
  };
  auto windows = compile_globs(capability.windows);
  if (!windows) return std::unexpected(windows.error());
  auto webviews = compile_globs(capability.webviews);
  if (!webviews) return std::unexpected(webviews.error());

  // One entry per origin, local first; each command reached gets a copy of the whole list.
  std::vector<GrantEntry> entries;
  // Entries start with no scope id; append stamps each copy with the scope of the permission that
  // reached the command.
  if (capability.local) entries.push_back({LocalOrigin{}, *windows, *webviews, std::nullopt});
  for (const std::string& text : capability.remote_urls) {
    auto pattern = remote_pattern(text);
    if (!pattern) return std::unexpected(pattern.error());
    entries.push_back({RemoteOrigin{std::move(*pattern), text}, *windows, *webviews, std::nullopt});
  }

  // The reached list is per capability, so one capability's permissions never receive another's
  // origins.
  reached_.clear();
  for (const std::string& reference : capability.permissions)
    if (auto walked = walk(APP_MANIFEST_NAME, reference); !walked) return walked;

  auto append = [&](CommandGrants& grants, std::string_view manifest, const std::string& command,
                    std::optional<std::uint64_t> scope_id) {
    // operator[] creates the list on first use; lists for the same key keep growing across
    // capabilities.
    auto& list = grants[command_key(manifest, command)];
    for (const GrantEntry& entry : entries) {
      list.push_back(entry);
      list.back().scope_id = scope_id;
    }
  };
  for (const auto& [manifest, permission] : reached_) {
    // Empty allow and deny lists count as no scope, just like absent ones.
    const bool has_commands = !permission->allowed_commands.empty() || !permission->denied_commands.empty();
    const bool has_scope = (permission->scope_allow && !permission->scope_allow->empty()) ||
                           (permission->scope_deny && !permission->scope_deny->empty());
    ScopeLists* scope = nullptr;
    std::optional<std::uint64_t> scope_id;
    if (has_scope) {
      // Scope values of a permission without commands hold for the whole plug-in; with commands
      // they belong to those commands' entries alone.
      if (has_commands) {
        // Example: two scoped permissions that carry commands get ids 0 and 1, even when they come
        // from different capabilities.
        scope_id = next_scope_id_++;
        scope = &table_.command_scopes[*scope_id];
      } else {
        // Example: a scope-only permission of "core:fs" lands under "fs", and the values of
        // several such permissions of one plug-in accumulate in that one entry.
        auto owner = std::string(scope_owner(manifest));
        scope = &table_.global_scopes[owner];
      }
      if (permission->scope_allow)
        scope->allowed_values.insert(scope->allowed_values.end(), permission->scope_allow->begin(),
                                     permission->scope_allow->end());
      if (permission->scope_deny)
        scope->denied_values.insert(scope->denied_values.end(), permission->scope_deny->begin(),
                                    permission->scope_deny->end());
    }
    for (const std::string& command : permission->allowed_commands) append(table_.allowed, manifest, command, scope_id);
    for (const std::string& command : permission->denied_commands) append(table_.denied, manifest, command, scope_id);
  }
  return {};
}

}  // namespace

std::string_view scope_owner(std::string_view manifest_name) {
  // "core:window" becomes "window"; every other name, "__app-acl__" included, is returned
  // unchanged.
  if (manifest_name.starts_with(CORE_MANIFEST_PREFIX)) return manifest_name.substr(CORE_MANIFEST_PREFIX.size());
  return manifest_name;
}

std::string command_key(std::string_view manifest_name, std::string_view command) {
  // Example: manifest "core:window" with command "set_title" gives "plugin:window|set_title".
  if (manifest_name == APP_MANIFEST_NAME) return std::string(command);
  return fmt::format("plugin:{}|{}", scope_owner(manifest_name), command);
}

base::Result<base::UrlPattern> compile_remote_pattern(std::string_view text) {
  auto init = base::UrlPattern::parse_constructor_string(text);
  if (!init) return std::unexpected(init.error());
  auto free_when_empty = [](std::optional<std::string>& component) {
    // An absent or empty component becomes "*", so a pattern that leaves out the query or fragment
    // matches any.
    if (!component || component->empty()) component = "*";
  };
  free_when_empty(init->search);
  free_when_empty(init->hash);
  // A path of "/" is freed as well, so a bare origin admits every page under it.
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  // A host without a port means the scheme's default port, not any port.
  if (init->hostname && !init->port) init->port = "";
  // Credentials never restrict a match: any user name and password are admitted.
  init->username = "*";
  init->password = "*";
  return base::UrlPattern::compile(*init);
}

base::Result<GrantTable> resolve_capabilities(const PermissionCatalogue& catalogue,
                                              std::span<const Capability> capabilities) {
  Resolver resolver(catalogue);
  for (const Capability& capability : capabilities)
    if (auto added = resolver.add(capability); !added) return std::unexpected(added.error());
  return resolver.take();
}

}  // namespace pane

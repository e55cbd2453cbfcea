#pragma once
// Access control: the permission catalogue, the resolved grant, and the access decision that every page
// call passes before any handler runs.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/glob.hpp"
#include "base/url.hpp"
#include "base/url_pattern.hpp"

namespace pane {

// ---- catalogue ----

struct AccessPermission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  std::optional<std::vector<std::string>> target_platforms;
  std::optional<std::uint64_t> permission_version;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // bare identifiers or "manifest:identifier" (split at the last ':')
};

struct AccessManifest {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, AccessPermission> permissions;
  std::map<std::string, PermissionGroup> groups;
  std::optional<nlohmann::json> scope_schema;
};

using PermissionCatalogue = std::map<std::string, AccessManifest>;

inline constexpr std::string_view APP_MANIFEST_NAME = "__app-acl__";

// ---- grant ----

// Where the calling page must be.
struct LocalOrigin {};
struct RemoteOrigin {
  std::shared_ptr<const base::UrlPattern> pattern;
  std::string source;
};
using ExecutionOrigin = std::variant<LocalOrigin, RemoteOrigin>;

struct GrantEntry {
  ExecutionOrigin origin;
  std::vector<base::GlobPattern> window_patterns;
  std::vector<base::GlobPattern> webview_patterns;
  std::optional<std::uint64_t> scope_id;
};

struct ScopeLists {
  std::vector<nlohmann::json> allowed_values;
  std::vector<nlohmann::json> denied_values;
};

// Keyed by plug-in name ("__app-acl__" for commands of no plug-in).
using GlobalScopes = std::map<std::string, ScopeLists, std::less<>>;

// Keyed by command key; transparent, so a call's key is looked up without a copy.
using CommandGrants = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

struct GrantTable {
  CommandGrants allowed;
  CommandGrants denied;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  GlobalScopes global_scopes;
};

struct AccessTables {
  PermissionCatalogue catalogue;
  GrantTable grant;
  bool own_manifest_present = false;
};

// ---- decision ----

// Where a call comes from: the application's own pages, or a remote page with its URL.
struct LocalCaller {};
struct RemoteCaller {
  base::Url url;
};
using RequestOrigin = std::variant<LocalCaller, RemoteCaller>;

// What the framework knows about its own pages when it classifies a caller.
struct LocalOriginRules {
  std::string own_scheme;               // the application's own URL scheme
  std::optional<base::Url> base_url;    // the URL the application serves its own pages from
  std::vector<std::string> registered_schemes;  // URI schemes registered with the webview
};

RequestOrigin classify_request_origin(const base::Url& caller_url, const LocalOriginRules& rules);

// The entries of the grant that admit this call, or nothing when the call has no grant. The caller
// decides what to do without a grant (the channel-fetch exception, the rejection text).
std::optional<std::vector<GrantEntry>> resolve_command_access(const AccessTables& tables, std::string_view command_key,
                                                              std::string_view window_label,
                                                              std::string_view webview_label,
                                                              const RequestOrigin& origin);

// "Command {} not allowed by ACL" with the whole key as called.
std::string acl_rejection_text(std::string_view command_key);

// The bridge's whole decision for one call: the grant under the authority lock, the channel-fetch
// exception (let through with whatever grant it has), and the rejection text for every other call
// without a grant. Main thread.
base::Result<std::vector<GrantEntry>> decide_call(const AccessTables& tables, std::mutex& authority_lock,
                                                  std::string_view command_key, std::string_view window_label,
                                                  std::string_view webview_label, const RequestOrigin& origin);

}  // namespace pane

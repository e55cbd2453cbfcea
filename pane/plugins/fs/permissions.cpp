/*
 * Builds the fs plug-in's access manifest. It holds command permissions, named command bundles,
 * and, for each base-directory variable plus "app", three path-scope permissions and six groups.
 * Each group pairs one bundle with one of those scopes. Scope values are "$NAME" path patterns.
 * Both add overloads use insert_or_assign, so a later entry with the same identifier replaces an
 * earlier one. The default group combines the two app-folder permissions with deny-default.
 */
#include "pane/plugins/fs/permissions.hpp"

#include <array>

#include <fmt/format.h>

#include "pane/core/acl_catalogue.hpp"

namespace pane::plugins::fs {
namespace {

// The base-directory variables ("$" and the name in capitals) that path scopes are written against.
constexpr std::array<std::string_view, 24> folder_variables = {
    "appcache", "appconfig", "appdata", "applocaldata", "applog", "audio",    "cache",    "config",
    "data",     "desktop",   "document", "download",    "exe",    "font",     "home",     "localdata",
    "log",      "picture",   "public",   "resource",    "runtime", "temp",    "template", "video"};

// "app" stands for these application folders, in this order.
constexpr std::array<std::string_view, 5> app_folder_variables = {"appconfig", "appdata", "applocaldata", "appcache",
                                                                  "applog"};

// Upper-cases by character arithmetic, which holds only for the lower-case ASCII letters the
// tables contain. For example, "appdata" gives "$APPDATA".
std::string variable(std::string_view name) {
  std::string text = "$";
  for (char c : name) text += static_cast<char>(c - 'a' + 'A');
  return text;
}

// Each scope value is an object with a single `path` member.
nlohmann::json path_value(std::string text) { return nlohmann::json{{"path", std::move(text)}}; }

AccessPermission commands_permission(std::string identifier, std::initializer_list<std::string_view> commands) {
  AccessPermission permission{.identifier = std::move(identifier)};
  for (std::string_view command : commands) permission.allowed_commands.emplace_back(command);
  return permission;
}

// Only the allow list is filled; these scope permissions list no commands.
AccessPermission scope_permission(std::string identifier, std::vector<nlohmann::json> values) {
  return AccessPermission{.identifier = std::move(identifier), .scope_allow = std::move(values)};
}

// The folder itself and, after it, what `suffix` ("/*" or "/**") reaches below it; no suffix for the
// folder alone.
std::vector<nlohmann::json> folder_values(std::span<const std::string_view> names, std::string_view suffix) {
  std::vector<nlohmann::json> values;
  for (std::string_view name : names) {
    values.push_back(path_value(variable(name)));
    if (!suffix.empty()) values.push_back(path_value(variable(name) + std::string(suffix)));
  }
  return values;
}

void add(AccessManifest& manifest, AccessPermission permission) {
  // A second permission with the same identifier replaces the first, so registration order decides
  // which one wins.
  manifest.permissions.insert_or_assign(permission.identifier, std::move(permission));
}

void add(AccessManifest& manifest, PermissionGroup group) {
  manifest.groups.insert_or_assign(group.identifier, std::move(group));
}

// Three scope permissions and six groups per name.
void add_folder_entries(AccessManifest& manifest, std::string_view name, std::span<const std::string_view> folders) {
  // The plain scope reaches the folder and what lies directly in it. The -index scope reaches the
  // folder alone, and -recursive reaches everything below. For "app", each scope covers all five
  // application folders.
  add(manifest, scope_permission(fmt::format("scope-{}", name), folder_values(folders, "/*")));
  add(manifest, scope_permission(fmt::format("scope-{}-index", name), folder_values(folders, "")));
  add(manifest, scope_permission(fmt::format("scope-{}-recursive", name), folder_values(folders, "/**")));

  // `kind` names the group, `commands` names a bundle from access_manifest, and `scope` is
  // appended to the scope identifier. For example, ("read", "read-all", "") with name "home" gives
  // allow-home-read = read-all + scope-home.
  auto group = [&](std::string_view kind, std::string_view commands, std::string_view scope) {
    const std::string scope_identifier = fmt::format("scope-{}{}", name, scope);
    add(manifest, make_group(fmt::format("allow-{}-{}", name, kind), {commands, scope_identifier}));
  };
  // The metadata groups pair read-meta with the folder alone (or everything below it). The read
  // and write groups pair their bundles with the folder and its direct entries, or with everything
  // below.
  group("meta", "read-meta", "-index");
  group("meta-recursive", "read-meta", "-recursive");
  group("read", "read-all", "");
  group("read-recursive", "read-all", "-recursive");
  group("write", "write-all", "");
  group("write-recursive", "write-all", "-recursive");
}

}  // namespace

AccessManifest access_manifest() {
  AccessManifest manifest;
  add_command_permissions(
      manifest, {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read", "read_dir",
                 "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove", "rename",
                 "seek", "size", "start_accessing_security_scoped_resource", "stat",
                 "stop_accessing_security_scoped_resource", "truncate", "unwatch", "watch", "write", "write_file",
                 "write_text_file"});
  // Reading lines needs the follow-up call; writing a file needs open and write. The deny twins keep
  // to their one command.
  add(manifest, commands_permission("allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}));
  add(manifest, commands_permission("allow-write-file", {"write_file", "open", "write"}));

  // read-all covers listing, reading through handles and watching. read-files and read-dirs below
  // are narrower cuts of it.
  add(manifest, commands_permission("read-all", {"read_dir", "read_file", "read", "open", "read_text_file",
                                                 "read_text_file_lines", "read_text_file_lines_next", "seek", "stat",
                                                 "lstat", "fstat", "exists", "watch", "unwatch"}));
  add(manifest, commands_permission("read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}));
  add(manifest, commands_permission("read-files", {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
                                                   "read_text_file_lines_next", "seek", "stat", "lstat", "fstat",
                                                   "exists"}));
  // read-meta is read-dirs plus "size".
  add(manifest, commands_permission("read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}));
  // write-files below is the same list without mkdir.
  add(manifest, commands_permission("write-all", {"mkdir", "create", "copy_file", "remove", "rename", "truncate",
                                                  "ftruncate", "write", "write_file", "write_text_file"}));
  add(manifest, commands_permission("write-files", {"create", "copy_file", "remove", "rename", "truncate", "ftruncate",
                                                    "write", "write_file", "write_text_file"}));
  // These two list a scope permission's identifier among their commands, as the catalogue has them; no
  // command of that name exists, so a grant of them adds a key that nothing answers.
  add(manifest, commands_permission("create-app-specific-dirs", {"mkdir", "scope-app-index"}));
  add(manifest, commands_permission("read-app-specific-dirs-recursive",
                                    {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
                                     "read_text_file_lines_next", "exists", "scope-app-recursive"}));
  // These three carry no commands. They are identifiers other entries refer to, as deny-default
  // below names the two deny-webview ones.
  add(manifest, commands_permission("scope", {}));
  add(manifest, commands_permission("deny-webview-data-linux", {}));
  add(manifest, commands_permission("deny-webview-data-windows", {}));

  // Each variable gets its own family with itself as the only folder. span(&name, 1) views the
  // loop variable, which lives through the call.
  for (std::string_view name : folder_variables) add_folder_entries(manifest, name, std::span(&name, 1));
  // Together with the loop, this gives 25 families: 75 scope permissions and 150 groups.
  add_folder_entries(manifest, "app", app_folder_variables);

  // deny-default bundles the two empty deny-webview permissions into one name for the default
  // group.
  add(manifest, make_group("deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}));
  // default_group is assigned directly, not through add, so it is not put into manifest.groups
  // here.
  manifest.default_group =
      make_group("default", {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
  return manifest;
}

}  // namespace pane::plugins::fs

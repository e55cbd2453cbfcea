// The framework's access control: its manifests, the resolution of capabilities, the access decision,
// and the scope checks of the fs and opener plug-ins.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pane/core/acl.hpp"
#include "pane/core/acl_catalogue.hpp"
#include "pane/core/acl_resolve.hpp"
#include "pane/core/builder.hpp"
#include "pane/plugins/fs/permissions.hpp"
#include "pane/plugins/permissions.hpp"
#include "pane/plugins/fs/scope.hpp"
#include "pane/plugins/opener/scope.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace pane {
namespace {

using Strings = std::vector<std::string>;
using nlohmann::json;

PermissionCatalogue framework_catalogue() {
  PermissionCatalogue catalogue;
  add_core_manifests(catalogue);
  plugins::add_plugin_manifests(catalogue);
  return catalogue;
}

const PermissionCatalogue& catalogue() {
  static const PermissionCatalogue instance = framework_catalogue();
  return instance;
}

const AccessPermission& permission(std::string_view manifest, std::string_view identifier) {
  return catalogue().at(std::string(manifest)).permissions.at(std::string(identifier));
}

std::vector<json> paths(std::initializer_list<std::string_view> texts) {
  std::vector<json> values;
  for (auto text : texts) values.push_back(json{{"path", text}});
  return values;
}

// ---- manifests ----

TEST(FrameworkManifests, SizesOfEveryManifest) {
  struct Expected {
    std::size_t permissions, groups, default_members;
  };
  const std::map<std::string, Expected> expected = {
      {"core", {0, 0, 9}},          {"core:app", {30, 0, 8}},       {"core:event", {8, 0, 4}},
      {"core:image", {10, 0, 5}},   {"core:menu", {44, 0, 22}},     {"core:path", {16, 0, 8}},
      {"core:resources", {2, 0, 1}}, {"core:tray", {24, 0, 12}},     {"core:webview", {36, 0, 4}},
      {"core:window", {156, 0, 28}}, {"deep-link", {8, 0, 1}},       {"fs", {140, 151, 3}},
      {"notification", {32, 0, 16}}, {"opener", {7, 0, 3}},          {"os", {16, 0, 7}},
      {"process", {4, 0, 2}},       {"shell", {10, 0, 1}},          {"updater", {8, 0, 4}},
  };
  ASSERT_EQ(catalogue().size(), expected.size());
  std::size_t total_permissions = 0;
  for (const auto& [name, manifest] : catalogue()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(expected.contains(name));
    EXPECT_EQ(manifest.permissions.size(), expected.at(name).permissions);
    EXPECT_EQ(manifest.groups.size(), expected.at(name).groups);
    ASSERT_TRUE(manifest.default_group);
    EXPECT_EQ(manifest.default_group->identifier, "default");
    EXPECT_EQ(manifest.default_group->members.size(), expected.at(name).default_members);
    EXPECT_FALSE(manifest.scope_schema);
    total_permissions += manifest.permissions.size();
    for (const auto& [identifier, entry] : manifest.permissions) {
      EXPECT_EQ(identifier, entry.identifier);
      EXPECT_FALSE(entry.description) << identifier;
      EXPECT_FALSE(entry.scope_deny || entry.target_platforms || entry.permission_version) << identifier;
    }
    // A group's description is there and empty, which differs from a permission's absent one.
    EXPECT_EQ(manifest.default_group->description, "");
    for (const auto& [identifier, group] : manifest.groups) {
      EXPECT_EQ(identifier, group.identifier);
      EXPECT_EQ(group.description, "");
    }
  }
  EXPECT_EQ(total_permissions, 326u + 225u);
}

TEST(FrameworkManifests, CommandPermissionsFollowTheRuleWithTheTwoFsExceptions) {
  struct Case {
    std::string manifest, identifier;
    Strings allowed, denied;
  };
  const std::vector<Case> cases = {
      {"core:event", "allow-emit-to", {"emit_to"}, {}},
      {"core:event", "deny-emit-to", {}, {"emit_to"}},
      {"core:app", "allow-pane-version", {"pane_version"}, {}},
      {"core:resources", "allow-close", {"close"}, {}},
      {"core:resources", "deny-close", {}, {"close"}},
      {"core:image", "allow-new", {"new"}, {}},
      {"core:menu", "allow-new", {"new"}, {}},
      {"core:tray", "allow-new", {"new"}, {}},
      {"core:window", "allow-set-title", {"set_title"}, {}},
      {"fs", "allow-read-text-file-lines-next", {"read_text_file_lines_next"}, {}},
      {"fs", "allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}, {}},
      {"fs", "deny-read-text-file-lines", {}, {"read_text_file_lines"}},
      {"fs", "allow-write-file", {"write_file", "open", "write"}, {}},
      {"fs", "deny-write-file", {}, {"write_file"}},
      {"shell", "deny-stdin-write", {}, {"stdin_write"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest + " " + c.identifier);
    const AccessPermission& entry = permission(c.manifest, c.identifier);
    EXPECT_EQ(entry.allowed_commands, c.allowed);
    EXPECT_EQ(entry.denied_commands, c.denied);
    EXPECT_FALSE(entry.scope_allow);
  }
  // All allow permissions come before all deny permissions in map order.
  const auto& resources = catalogue().at("core:resources").permissions;
  EXPECT_EQ(resources.begin()->first, "allow-close");
  EXPECT_EQ(resources.rbegin()->first, "deny-close");
}

TEST(FrameworkManifests, DefaultGroupsNameWhatTheGrantReliesOn) {
  const std::map<std::string, Strings> expected = {
      {"core",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
        "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}},
      {"core:app",
       {"allow-version", "allow-name", "allow-pane-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:webview",
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
      {"deep-link", {"allow-get-current"}},
      {"fs", {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}},
      {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"os",
       {"allow-arch", "allow-exe-extension", "allow-family", "allow-locale", "allow-os-type", "allow-platform",
        "allow-version"}},
      {"shell", {"allow-open"}},
      {"updater", {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
  };
  for (const auto& [name, members] : expected) {
    SCOPED_TRACE(name);
    EXPECT_EQ(catalogue().at(name).default_group->members, members);
  }
  EXPECT_TRUE(catalogue().at("core").permissions.empty());
  EXPECT_TRUE(catalogue().at("core").groups.empty());
}

TEST(FrameworkManifests, FsScopePermissionsAndGroupsFromTheFolderVariables) {
  EXPECT_EQ(permission("fs", "scope-download").scope_allow, paths({"$DOWNLOAD", "$DOWNLOAD/*"}));
  EXPECT_EQ(permission("fs", "scope-download-index").scope_allow, paths({"$DOWNLOAD"}));
  EXPECT_EQ(permission("fs", "scope-download-recursive").scope_allow, paths({"$DOWNLOAD", "$DOWNLOAD/**"}));
  EXPECT_EQ(permission("fs", "scope-applocaldata-index").scope_allow, paths({"$APPLOCALDATA"}));
  EXPECT_EQ(permission("fs", "scope-app").scope_allow,
            paths({"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA", "$APPLOCALDATA/*",
                   "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}));
  EXPECT_EQ(permission("fs", "scope-app-index").scope_allow,
            paths({"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
  EXPECT_EQ(permission("fs", "scope-app-recursive").scope_allow->at(9), json({{"path", "$APPLOG/**"}}));

  const auto& fs = catalogue().at("fs");
  std::size_t scope_permissions = 0;
  for (const auto& [identifier, entry] : fs.permissions) {
    if (!identifier.starts_with("scope-")) continue;
    ++scope_permissions;
    EXPECT_TRUE(entry.allowed_commands.empty() && entry.denied_commands.empty()) << identifier;
  }
  EXPECT_EQ(scope_permissions, 75u);
  for (std::string_view empty : {"scope", "deny-webview-data-linux", "deny-webview-data-windows"}) {
    const AccessPermission& entry = permission("fs", empty);
    EXPECT_TRUE(entry.allowed_commands.empty() && entry.denied_commands.empty() && !entry.scope_allow) << empty;
  }

  const std::map<std::string, Strings> groups = {
      {"allow-app-meta", {"read-meta", "scope-app-index"}},
      {"allow-download-meta-recursive", {"read-meta", "scope-download-recursive"}},
      {"allow-download-read", {"read-all", "scope-download"}},
      {"allow-download-read-recursive", {"read-all", "scope-download-recursive"}},
      {"allow-download-write-recursive", {"write-all", "scope-download-recursive"}},
      {"allow-video-write", {"write-all", "scope-video"}},
      {"deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}},
  };
  for (const auto& [identifier, members] : groups) EXPECT_EQ(fs.groups.at(identifier).members, members) << identifier;
  EXPECT_EQ(permission("fs", "read-all").allowed_commands,
            (Strings{"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
                     "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch"}));
  EXPECT_EQ(permission("opener", "allow-default-urls").scope_allow,
            (std::vector<json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}));
}

// ---- resolution ----

// A small catalogue that exercises what the real one relies on: a manifest name with a colon,
// nested groups, bare members, scope-only permissions.
PermissionCatalogue sample_catalogue() {
  PermissionCatalogue sample;
  AccessManifest app;
  add_command_permissions(app, {"own_command"});
  sample.emplace(APP_MANIFEST_NAME, std::move(app));

  AccessManifest umbrella;
  umbrella.default_group = make_group("default", {"core:part:default"});
  sample.emplace("core", std::move(umbrella));
  sample.emplace("core:part", rule_manifest({"query", "change"}, {"query"}));

  AccessManifest plugin = rule_manifest({"read", "write"}, {"read"});
  plugin.permissions["scope-here"] = {.identifier = "scope-here", .scope_allow = paths({"$HERE"}),
                                      .scope_deny = paths({"$HERE/secret"})};
  plugin.permissions["write-scoped"] = {
      .identifier = "write-scoped", .allowed_commands = {"write"}, .scope_allow = paths({"$HERE/out"})};
  plugin.groups["read-here"] = make_group("read-here", {"allow-read", "scope-here"});
  plugin.groups["loop-a"] = make_group("loop-a", {"loop-b"});
  plugin.groups["loop-b"] = make_group("loop-b", {"allow-read", "loop-a"});
  sample.emplace("plug", std::move(plugin));
  return sample;
}

Capability sample_capability(Strings permissions) {
  return Capability{.permissions = std::move(permissions),
                    .windows = {"main"},
                    .webviews = {},
                    .local = true,
                    .remote_urls = {"https://service.example", "https://*.service.example"}};
}

base::Result<GrantTable> resolve_sample(Strings permissions) {
  const Capability capability = sample_capability(std::move(permissions));
  return resolve_capabilities(sample_catalogue(), std::span(&capability, 1));
}

std::vector<std::string> origin_texts(const std::vector<GrantEntry>& entries) {
  std::vector<std::string> texts;
  for (const GrantEntry& entry : entries) {
    if (const auto* remote = std::get_if<RemoteOrigin>(&entry.origin))
      texts.push_back(remote->source);
    else
      texts.push_back("local");
  }
  return texts;
}

TEST(ResolveCapabilities, ReferencesNestedGroupsAndRepeatsAreKeptApart) {
  auto table = resolve_sample({"allow-own-command", "core:default", "core:part:default", "plug:read-here",
                               "plug:read-here", "plug:deny-write"});
  ASSERT_TRUE(table) << table.error().message;

  std::vector<std::string> keys;
  for (const auto& [key, entries] : table->allowed) keys.push_back(key);
  EXPECT_EQ(keys, (Strings{"own_command", "plugin:part|query", "plugin:plug|read"}));

  const Strings triple = {"local", "https://service.example", "https://*.service.example"};
  EXPECT_EQ(origin_texts(table->allowed.at("own_command")), triple);
  // Reached through "core:default" and "core:part:default": the triple twice, not merged.
  Strings twice = triple;
  twice.insert(twice.end(), triple.begin(), triple.end());
  EXPECT_EQ(origin_texts(table->allowed.at("plugin:part|query")), twice);
  EXPECT_EQ(origin_texts(table->allowed.at("plugin:plug|read")), twice);
  EXPECT_EQ(origin_texts(table->denied.at("plugin:plug|write")), triple);

  // Both remote entries of each text share one compiled pattern.
  const auto& read = table->allowed.at("plugin:plug|read");
  EXPECT_EQ(std::get<RemoteOrigin>(read[1].origin).pattern, std::get<RemoteOrigin>(read[4].origin).pattern);
  EXPECT_EQ(std::get<RemoteOrigin>(read[1].origin).pattern,
            std::get<RemoteOrigin>(table->allowed.at("own_command")[1].origin).pattern);
  for (const GrantEntry& entry : read) {
    ASSERT_EQ(entry.window_patterns.size(), 1u);
    EXPECT_EQ(entry.window_patterns[0].text(), "main");
    EXPECT_TRUE(entry.webview_patterns.empty());
    EXPECT_FALSE(entry.scope_id);
  }

  // The scope-only permission was reached twice: its values twice, under the plug-in's name.
  ASSERT_EQ(table->global_scopes.size(), 1u);
  EXPECT_EQ(table->global_scopes.at("plug").allowed_values, paths({"$HERE", "$HERE"}));
  EXPECT_EQ(table->global_scopes.at("plug").denied_values, paths({"$HERE/secret", "$HERE/secret"}));
  EXPECT_TRUE(table->command_scopes.empty());
}

TEST(ResolveCapabilities, ScopeOfAPermissionWithCommandsBelongsToItsEntries) {
  auto table = resolve_sample({"plug:write-scoped"});
  ASSERT_TRUE(table) << table.error().message;
  ASSERT_EQ(table->command_scopes.size(), 1u);
  const auto& [scope_id, lists] = *table->command_scopes.begin();
  EXPECT_EQ(lists.allowed_values, paths({"$HERE/out"}));
  for (const GrantEntry& entry : table->allowed.at("plugin:plug|write")) EXPECT_EQ(entry.scope_id, scope_id);
  EXPECT_TRUE(table->global_scopes.empty());
}

TEST(ResolveCapabilities, ReferencesThatNameNothingAreErrors) {
  for (std::string reference : {
           "allow-read",              // bare: looked up in "__app-acl__", which has no such entry
           "__app-acl__:default",     // the application's manifest has no default group
           "core:part:allow-missing",
           "missing:default",
           "plug:loop-a",             // a group that contains itself
       }) {
    SCOPED_TRACE(reference);
    EXPECT_FALSE(resolve_sample({reference}));
  }
  Capability broken = sample_capability({"allow-own-command"});
  broken.windows = {"[main"};
  EXPECT_FALSE(resolve_capabilities(sample_catalogue(), std::span(&broken, 1)));
}

TEST(ResolveCapabilities, CommandKeysAndScopeOwners) {
  EXPECT_EQ(command_key("__app-acl__", "cmd_target_url"), "cmd_target_url");
  EXPECT_EQ(command_key("core:window", "title"), "plugin:window|title");
  EXPECT_EQ(command_key("deep-link", "get_current"), "plugin:deep-link|get_current");
  EXPECT_EQ(scope_owner("core:window"), "window");
  EXPECT_EQ(scope_owner("__app-acl__"), "__app-acl__");
  EXPECT_EQ(scope_owner("fs"), "fs");
}

TEST(RemotePattern, TheFourAdjustments) {
  struct Case {
    std::string pattern, url;
    bool matches;
  };
  const std::vector<Case> cases = {
      // Path, query and fragment are free unless the text gives them; "/" counts as not given.
      {"https://host.example", "https://host.example/any/path?q=1#part", true},
      {"https://host.example/", "https://host.example/deep/path", true},
      {"https://host.example/api/*", "https://host.example/api/v1", true},
      {"https://host.example/api/*", "https://host.example/other", false},
      {"https://host.example/page?mode=a", "https://host.example/page?mode=b", false},
      // A host without a port: the default port only.
      {"https://host.example", "https://host.example:443/", true},
      {"https://host.example", "https://host.example:8443/", false},
      {"https://host.example:8443", "https://host.example:8443/", true},
      {"https://host.example:8443", "https://host.example/", false},
      // User name and password match anything.
      {"https://host.example", "https://user:secret@host.example/", true},
      {"https://*.host.example", "https://a.b.host.example/", true},
      {"https://*.host.example", "https://host.example/", false},
      {"https://*.host.example", "https://evilhost.example/", false},
      {"https://host.example", "http://host.example/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " ~ " + c.url);
    auto pattern = compile_remote_pattern(c.pattern);
    ASSERT_TRUE(pattern) << pattern.error().message;
    auto url = base::Url::parse(c.url);
    ASSERT_TRUE(url);
    EXPECT_EQ(pattern->test(*url), c.matches);
  }
}

// ---- decision ----

TEST(RequestOrigin, OwnPagesBaseUrlAndRegisteredSchemesAreLocal) {
  const LocalOriginRules rules{.own_scheme = "pane",
                               .base_url = base::Url::parse("https://pages.internal:8443/"),
                               .registered_schemes = {"asset"}};
  const std::vector<std::pair<std::string, bool>> cases = {
      {"pane://localhost/index.html", true},
      {"pane://elsewhere/index.html", false},  // own scheme, other host, scheme not registered
      {"https://pages.internal:8443/x", true},
      {"https://pages.internal/x", false},
      {"http://pages.internal:8443/x", false},
      {"asset://anything/file", true},
      {"https://service.example/app", false},
  };
  for (const auto& [text, local] : cases) {
    SCOPED_TRACE(text);
    auto url = base::Url::parse(text);
    ASSERT_TRUE(url);
    RequestOrigin origin = classify_request_origin(*url, rules);
    EXPECT_EQ(std::holds_alternative<LocalCaller>(origin), local);
    if (!local) {
      EXPECT_EQ(std::get<RemoteCaller>(origin).url.href(), url->href());
    }
  }
}

RequestOrigin remote(std::string_view text) { return RemoteCaller{*base::Url::parse(text)}; }

TEST(AccessDecision, DeniedFirstLabelsAndTheWaiver) {
  const Capability windows = sample_capability({"allow-own-command", "plug:allow-read", "plug:allow-write"});
  Capability webviews = sample_capability({"plug:allow-read"});
  webviews.windows = {};
  webviews.webviews = {"panel-*"};
  const Capability denies = sample_capability({"plug:deny-write"});
  const std::vector<Capability> capabilities = {windows, webviews, denies};
  auto grant = resolve_capabilities(sample_catalogue(), capabilities);
  ASSERT_TRUE(grant) << grant.error().message;
  AccessTables tables{.catalogue = {}, .grant = std::move(*grant), .own_manifest_present = true};

  struct Case {
    std::string key, window, webview;
    RequestOrigin origin;
    std::optional<Strings> granted;  // origin texts of the entries kept
  };
  const std::vector<Case> cases = {
      {"plugin:plug|read", "main", "main", LocalCaller{}, Strings{"local"}},
      {"plugin:plug|read", "main", "main", remote("https://x.service.example/"), Strings{"https://*.service.example"}},
      // The webview pattern admits the call although the window pattern does not.
      {"plugin:plug|read", "other", "panel-1", LocalCaller{}, Strings{"local"}},
      {"plugin:plug|read", "other", "panel", LocalCaller{}, std::nullopt},
      {"plugin:plug|read", "Main", "Main", LocalCaller{}, std::nullopt},
      // Denied wins over the allowed entries of the same key.
      {"plugin:plug|write", "main", "main", LocalCaller{}, std::nullopt},
      {"plugin:plug|unknown", "main", "main", LocalCaller{}, std::nullopt},
      {"own_command", "main", "main", remote("https://elsewhere.example/"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.window + " " + c.webview);
    auto granted = resolve_command_access(tables, c.key, c.window, c.webview, c.origin);
    ASSERT_EQ(granted.has_value(), c.granted.has_value());
    if (granted) {
      EXPECT_EQ(origin_texts(*granted), *c.granted);
    }
  }

  // Without a manifest of its own, the application's own pages may call bare keys unchecked.
  tables.own_manifest_present = false;
  EXPECT_TRUE(resolve_command_access(tables, "not_in_grant", "any", "any", LocalCaller{}));
  EXPECT_FALSE(resolve_command_access(tables, "not_in_grant", "any", "any", remote("https://service.example/")));
  EXPECT_FALSE(resolve_command_access(tables, "plugin:plug|unknown", "main", "main", LocalCaller{}));
}

TEST(AccessDecision, DecideCallRejectsWithTheAclTextExceptTheChannelFetch) {
  const Capability capability = sample_capability({"allow-own-command"});
  auto grant = resolve_capabilities(sample_catalogue(), std::span(&capability, 1));
  ASSERT_TRUE(grant);
  AccessTables tables{.catalogue = {}, .grant = std::move(*grant), .own_manifest_present = true};
  std::mutex lock;

  auto granted = decide_call(tables, lock, "own_command", "main", "main", LocalCaller{});
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->size(), 1u);

  auto refused = decide_call(tables, lock, "plugin:plug|read", "main", "main", LocalCaller{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Command plugin:plug|read not allowed by ACL");

  auto fetch = decide_call(tables, lock, CHANNEL_FETCH_COMMAND, "main", "main", remote("https://elsewhere.example/"));
  ASSERT_TRUE(fetch);
  EXPECT_TRUE(fetch->empty());
}

// ---- scopes ----

// Points HOME and XDG_CONFIG_HOME at a temporary folder for one test.
class ScopedHome {
 public:
  ScopedHome() {
    env_.set("HOME", home_.path().string());
    env_.set("XDG_CONFIG_HOME", (home_.path() / ".config").string());
  }
  const std::filesystem::path& path() const { return home_.path(); }
  void write(const std::filesystem::path& relative, std::string_view content) const { home_.write(relative, content); }

 private:
  test_support::TempDir home_;
  test_support::ScopedEnv env_;
};

TEST(FsScope, DownloadFolderFromUserDirsOrTheDefault) {
  ScopedHome home;
  EXPECT_EQ(plugins::fs::resolve_folder_variable("DOWNLOAD"), home.path() / "Downloads");
  home.write(".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  EXPECT_EQ(plugins::fs::resolve_folder_variable("DOWNLOAD"), home.path() / "Fetched");
  EXPECT_FALSE(plugins::fs::resolve_folder_variable("PICTURE"));
}

TEST(FsScope, NeitherDotDotNorLookAlikesNorLinksEscapeTheDownloadFolder) {
  namespace stdfs = std::filesystem;
  ScopedHome home;
  home.write(".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  const stdfs::path downloads = home.path() / "Downloads";
  home.write("Downloads/sub/file.txt", "in");
  home.write("Downloads-evil/file.txt", "out");
  home.write("outside/secret.txt", "out");
  home.write("Downloads/private/key.txt", "hidden");
  stdfs::create_directory_symlink(home.path() / "outside", downloads / "link-out");
  stdfs::create_symlink(home.path() / "outside" / "new.txt", downloads / "dangling-out");
  stdfs::create_directory_symlink("sub", downloads / "link-in");
  stdfs::create_directory_symlink(downloads, home.path() / "downloads-alias");

  ScopeLists lists{.allowed_values = paths({"$DOWNLOAD", "$DOWNLOAD/**"}), .denied_values = paths({"$DOWNLOAD/private/**"})};
  auto scope = plugins::fs::PathScope::from_lists(lists);
  ASSERT_TRUE(scope) << scope.error().message;

  const std::vector<std::pair<stdfs::path, std::optional<stdfs::path>>> cases = {
      {downloads, downloads},
      {downloads / "sub" / "file.txt", downloads / "sub" / "file.txt"},
      {downloads / "new" / "deeper" / "file.txt", downloads / "new" / "deeper" / "file.txt"},
      {downloads / "sub" / ".." / "x.txt", downloads / "x.txt"},
      {downloads / "link-in" / "file.txt", downloads / "sub" / "file.txt"},
      {home.path() / "downloads-alias" / "sub", downloads / "sub"},
      {downloads / ".." / "outside" / "secret.txt", std::nullopt},
      {downloads / "sub" / ".." / ".." / "outside", std::nullopt},
      {home.path() / "Downloads-evil" / "file.txt", std::nullopt},
      {home.path() / "Downloads-evil", std::nullopt},
      {downloads / "link-out" / "secret.txt", std::nullopt},
      {downloads / "link-out", std::nullopt},
      {downloads / "dangling-out", std::nullopt},
      // '..' is resolved before links are followed, so the command must use the path it gets back.
      {downloads / "link-out" / ".." / "sub", downloads / "sub"},
      {downloads / "private" / "key.txt", std::nullopt},     // denied wins
      {home.path(), std::nullopt},
      {stdfs::path(downloads.string() + std::string("/x\0/../../outside", 17)), std::nullopt},
  };
  for (const auto& [requested, expected] : cases) {
    SCOPED_TRACE(requested.string());
    EXPECT_EQ(scope->admit(requested), expected);
  }

  // Commands that act on a link itself (lstat, remove, rename) keep the last name: a link inside may
  // point out, the folders that lead to it may not.
  using plugins::fs::LastLink;
  const std::vector<std::pair<stdfs::path, std::optional<stdfs::path>>> kept = {
      {downloads / "link-out", downloads / "link-out"},
      {downloads / "dangling-out", downloads / "dangling-out"},
      {downloads / "link-in" / "file.txt", downloads / "sub" / "file.txt"},
      {downloads / "link-out" / "secret.txt", std::nullopt},
      {stdfs::path(downloads.string() + "/link-out/"), std::nullopt},  // a trailing '/' follows
      {home.path() / "downloads-alias", std::nullopt},
  };
  for (const auto& [requested, expected] : kept) {
    SCOPED_TRACE(requested.string());
    EXPECT_EQ(scope->admit(requested, LastLink::keep), expected);
  }
}

TEST(FsScope, MalformedValuesAreErrors) {
  for (const json& value : {json("$DOWNLOAD"), json{{"url", "$DOWNLOAD"}}, json{{"path", "relative/**"}}}) {
    ScopeLists lists{.allowed_values = {value}, .denied_values = {}};
    EXPECT_FALSE(plugins::fs::PathScope::from_lists(lists)) << value.dump();
  }
}

TEST(OpenerScope, TheDefaultUrlsAndDeniedValues) {
  const ScopeLists lists{.allowed_values = *permission("opener", "allow-default-urls").scope_allow,
                         .denied_values = {json{{"url", "https://blocked.example"}}}};
  auto scope = plugins::opener::UrlScope::from_lists(lists);
  ASSERT_TRUE(scope) << scope.error().message;
  const std::vector<std::pair<std::string, bool>> cases = {
      {"mailto:support@service.example?subject=Hi", true},
      {"tel:+49301234567", true},
      {"http://service.example/privacy", true},
      {"https://service.example/path?q=1#top", true},
      {"https://blocked.example/page", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://files.example/", false},
      {"sms:+49301234567", false},
  };
  for (const auto& [text, admitted] : cases) {
    SCOPED_TRACE(text);
    auto url = base::Url::parse(text);
    ASSERT_TRUE(url);
    EXPECT_EQ(scope->admits(*url), admitted);
  }
}

}  // namespace
}  // namespace pane

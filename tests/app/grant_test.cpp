// The program's access tables: the catalogue, the grant that the main window's capability resolves
// to, and what the grant lets callers in and out do.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/url.hpp"
#include "config/access.hpp"
#include "config/deployment.hpp"
#include "pane/core/app_core.hpp"
#include "pane/core/builder.hpp"
#include "pane/plugins/fs/scope.hpp"
#include "pane/plugins/opener/scope.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace ombrelta {
namespace {

using Strings = std::vector<std::string>;
using nlohmann::json;

const pane::AccessTables& tables() {
  // Built once, on the first call, and shared by every test in this file, so test order does not
  // matter.
  static const pane::AccessTables instance = config::build_access_tables();
  return instance;
}

// Dereferences the parsed service origin directly, so that origin must always parse.
std::string service_host() { return base::Url::parse(deployment::service_origin)->hostname(); }

// The granted commands by part; the second list names those that the grant holds twice.
struct GrantedPart {
  // Own command keys carry no prefix, so this part's names are used as they are.
  std::string part;  // "" for the program's own commands
  Strings commands;
  // Each name here should also appear in commands; a name that appears only here is never looked
  // up.
  Strings twice;
};

// Totals 154 commands, 60 of them held twice and 94 once.
std::vector<GrantedPart> granted_parts() {
  return {
      {"", {"cmd_read_dropped_file", "cmd_start_backup_watch", "cmd_stop_backup_watch", "cmd_target_url"}, {}},
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "pane_version"},
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "pane_version"}},
      {"deep-link", {"get_current"}, {"get_current"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read", "read_dir",
        "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove", "rename", "seek",
        "stat", "truncate", "unwatch", "watch", "write", "write_file", "write_text_file"},
       {"exists", "open", "write", "write_file"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"},
       {}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"},
       {"notify", "permission_state", "request_permission"}},
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir"}},
      {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}, {"platform", "version"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}, {}},
      {"process", {"exit", "restart"}, {}},
      {"resources", {"close"}, {}},
      {"shell", {"open"}, {}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {}},
      {"updater", {"check", "download", "download_and_install", "install"},
       {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
        "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
        "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"},
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
        "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
        "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
  };
}

// Command key to the number of triples its list must hold.
std::map<std::string, std::size_t> expected_grant() {
  std::map<std::string, std::size_t> expected;
  for (const GrantedPart& part : granted_parts()) {
    const std::set<std::string> twice(part.twice.begin(), part.twice.end());
    for (const std::string& command : part.commands) {
      // For example, "read_file" in part "fs" becomes "plugin:fs|read_file", and "cmd_target_url"
      // stays bare.
      const std::string key = part.part.empty() ? command : "plugin:" + part.part + "|" + command;
      // A count of 1 means one triple (three entries) and 2 means two, so "plugin:fs|open" expects
      // six entries.
      expected[key] = twice.contains(command) ? 2 : 1;
    }
  }
  return expected;
}

std::string origin_text(const pane::GrantEntry& entry) {
  // A remote entry is shown by its source pattern text; any other origin counts as local.
  if (const auto* remote = std::get_if<pane::RemoteOrigin>(&entry.origin)) return remote->source;
  return "local";
}

TEST(AccessCatalogue, NineteenManifestsInByteOrder) {
  // Byte order puts "__app-acl__" first because '_' sorts before 'c', and "core" comes before
  // "core:app" because it is a prefix of it.
  const Strings expected_names = {"__app-acl__", "core",         "core:app",    "core:event", "core:image",
                                  "core:menu",   "core:path",    "core:resources", "core:tray", "core:webview",
                                  "core:window", "deep-link",    "fs",          "notification", "opener",
                                  "os",          "process",      "shell",       "updater"};
  Strings names;
  std::size_t permissions = 0, groups = 0, default_groups = 0;
  for (const auto& [name, manifest] : tables().catalogue) {
    names.push_back(name);
    permissions += manifest.permissions.size();
    groups += manifest.groups.size();
    // Counts the manifests that have a default group; the app's own manifest is the one without.
    default_groups += manifest.default_group ? 1 : 0;
  }
  EXPECT_EQ(names, expected_names);
  EXPECT_EQ(permissions, 559u);
  EXPECT_EQ(groups, 151u);
  EXPECT_EQ(default_groups, 18u);
  // Shows that the program's own manifest was found when the tables were built.
  EXPECT_TRUE(tables().own_manifest_present);

  const pane::AccessManifest& app = tables().catalogue.at("__app-acl__");
  EXPECT_FALSE(app.default_group);
  EXPECT_TRUE(app.groups.empty());
  Strings identifiers;
  for (const auto& [identifier, entry] : app.permissions) {
    identifiers.push_back(identifier);
    // Takes the text after the first '-': "deny-cmd-target-url" gives "cmd-target-url", and the
    // next line turns it into "cmd_target_url".
    const std::string command = identifier.substr(identifier.find('-') + 1);
    std::string underscored = command;
    std::replace(underscored.begin(), underscored.end(), '-', '_');
    // Each allow permission names exactly its own command, and each deny permission lists no
    // allowed commands.
    EXPECT_EQ(entry.allowed_commands, identifier.starts_with("allow-") ? Strings{underscored} : Strings{});
    EXPECT_EQ(entry.denied_commands, identifier.starts_with("deny-") ? Strings{underscored} : Strings{});
    // The app manifest entries carry no description, scopes, platforms or version.
    EXPECT_FALSE(entry.description || entry.scope_allow || entry.scope_deny || entry.target_platforms ||
                 entry.permission_version);
  }
  EXPECT_EQ(identifiers, (Strings{"allow-cmd-read-dropped-file", "allow-cmd-start-backup-watch",
                                  "allow-cmd-stop-backup-watch", "allow-cmd-target-url", "deny-cmd-read-dropped-file",
                                  "deny-cmd-start-backup-watch", "deny-cmd-stop-backup-watch", "deny-cmd-target-url"}));
}

TEST(AccessGrant, EveryKeyHoldsTheTripleOnceOrTwice) {
  const pane::GrantTable& grant = tables().grant;
  const auto expected = expected_grant();
  // Checks the fixture itself first, so a miscounted list fails here rather than in the
  // comparisons below.
  ASSERT_EQ(expected.size(), 154u);

  Strings keys, expected_keys;
  for (const auto& [key, entries] : grant.allowed) keys.push_back(key);
  for (const auto& [key, count] : expected) expected_keys.push_back(key);
  // Comparing the keys in iteration order checks both the key set and its ordering at once.
  EXPECT_EQ(keys, expected_keys);
  // Keys starting with "cmd_" sort before "plugin:" because 'c' is less than 'p'.
  EXPECT_EQ(keys.front(), "cmd_read_dropped_file");
  EXPECT_EQ(keys.back(), "plugin:window|title");

  const std::string host = service_host();
  // The order of entries within each triple is local, then the exact service host, then any
  // subdomain of it.
  const Strings triple = {"local", "https://" + host, "https://*." + host};
  std::size_t entries_total = 0, once = 0, twice = 0;
  for (const auto& [key, count] : expected) {
    SCOPED_TRACE(key);
    auto found = grant.allowed.find(key);
    ASSERT_NE(found, grant.allowed.end());
    const auto& entries = found->second;
    ASSERT_EQ(entries.size(), 3 * count);
    (count == 1 ? once : twice) += 1;
    entries_total += entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // i % 3 requires a key held twice to repeat the whole triple in the same order, rather than
      // pairing duplicates.
      EXPECT_EQ(origin_text(entries[i]), triple[i % 3]);
      // Every entry is limited to the window label "main", with no webview patterns and no scope.
      ASSERT_EQ(entries[i].window_patterns.size(), 1u);
      EXPECT_EQ(entries[i].window_patterns[0].text(), "main");
      EXPECT_TRUE(entries[i].webview_patterns.empty());
      EXPECT_FALSE(entries[i].scope_id);
    }
  }
  EXPECT_EQ(once, 94u);
  EXPECT_EQ(twice, 60u);
  // 94 × 3 + 60 × 6 = 282 + 360 = 642.
  EXPECT_EQ(entries_total, 642u);
  // The grant denies nothing and attaches no per-command scopes; all scoping is global.
  EXPECT_TRUE(grant.denied.empty());
  EXPECT_TRUE(grant.command_scopes.empty());
}

TEST(AccessGrant, GlobalScopesOfFsAndOpener) {
  const pane::GlobalScopes& scopes = tables().grant.global_scopes;
  ASSERT_EQ(scopes.size(), 2u);
  // Turns each text into a one-member object, for example {"path": "$DOWNLOAD"}.
  auto values = [](std::string_view member, Strings texts) {
    std::vector<json> list;
    for (const std::string& text : texts) list.push_back(json{{std::string(member), text}});
    return list;
  };
  // "fs" comes first because 'f' sorts before 'o', and there are exactly these two scopes.
  EXPECT_EQ(scopes.begin()->first, "fs");
  // The download paths appear twice; duplicates are kept rather than merged.
  EXPECT_EQ(scopes.at("fs").allowed_values, values("path", {"$DOWNLOAD", "$DOWNLOAD/**", "$DOWNLOAD", "$DOWNLOAD/**"}));
  EXPECT_TRUE(scopes.at("fs").denied_values.empty());
  EXPECT_EQ(scopes.at("opener").allowed_values, values("url", {"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(scopes.at("opener").denied_values.empty());
}

// What a call from a window at an address is granted: the entries kept, by origin, or a refusal.
TEST(AccessGrant, CallersInAndOut) {
  // Local addresses are recognised by the program's own scheme and origin; the base URL ends in
  // "/".
  const pane::LocalOriginRules rules{.own_scheme = std::string(pane::OWN_SCHEME),
                                     .base_url = base::Url::parse(std::string(pane::OWN_ORIGIN) + "/"),
                                     .registered_schemes = {std::string(pane::OWN_SCHEME)}};
  const std::string host = service_host();
  const std::string service = "https://" + host;
  const std::string subdomain = "https://*." + host;
  const std::string start_page = std::string(pane::OWN_ORIGIN) + "/index.html";
  // A sentinel for the cases that expect a refusal rather than a list of kept entries.
  const Strings refused = {"refused"};

  struct Case {
    std::string window, url, key;
    // A key held twice yields two entries for a matching origin, as with "plugin:window|title"
    // from the start page.
    Strings granted;  // the origins of the entries kept, or {"refused"}
  };
  // Port 443 is the https default, so it matches the plain host while 8443 is refused; http never
  // matches; "*." needs a real subdomain, so a host that merely ends in the same text is refused;
  // window labels are case-sensitive.
  const std::vector<Case> cases = {
      {"main", start_page, "cmd_target_url", {"local"}},
      {"main", start_page, "plugin:window|title", {"local", "local"}},
      {"main", service + "/app?platform=linux", "plugin:fs|read_file", {service}},
      {"main", service + "/app", "cmd_target_url", {service}},
      {"main", service + "/", "plugin:updater|check", {service, service}},
      {"main", service + "/deep/path?q=1#frag", "plugin:notification|show", {service}},
      {"main", "https://" + host + ":443/", "plugin:os|arch", {service}},
      {"main", "https://" + host + ":8443/", "plugin:os|arch", refused},
      {"main", "http://" + host + "/", "plugin:fs|read_file", refused},
      {"main", "http://" + host + "/", "cmd_target_url", refused},
      {"main", "https://app." + host + "/", "cmd_target_url", {subdomain}},
      {"main", "https://a.b." + host + "/x?y#z", "plugin:os|platform", {subdomain, subdomain}},
      {"main", "https://app." + host + ":8443/", "cmd_target_url", refused},
      {"main", "https://" + host + ".evil.example/", "cmd_target_url", refused},
      {"main", "https://evil" + host + "/", "cmd_target_url", refused},
      {"main", "https://other.example/", "cmd_target_url", refused},
      {"Main", start_page, "cmd_target_url", refused},
      {"main2", service + "/", "cmd_target_url", refused},
      {"MAIN", service + "/", "plugin:fs|read_file", refused},
      {"main", service + "/", "plugin:shell|execute", refused},
      {"main", service + "/", "plugin:shell|spawn", refused},
      {"main", service + "/", "plugin:shell|open", {service}},
      {"main", service + "/", "plugin:os|hostname", refused},
      {"main", service + "/", "plugin:window|close", refused},
      {"main", service + "/", "plugin:window|set_title", refused},
      {"main", start_page, "plugin:window|set_title", refused},
      {"main", service + "/", "plugin:fs|size", refused},
      {"main", service + "/", "plugin:deep-link|register", refused},
      {"main", service + "/", "cmd_target_uri", refused},
      {"main", start_page, "cmd_unknown", refused},
      // Granted here; the bridge then finds no tray plug-in.
      {"main", start_page, "plugin:tray|set_title", {"local"}},
      // The channel fetch passes with whatever it has, from anywhere.
      {"other", "https://other.example/", std::string(pane::CHANNEL_FETCH_COMMAND), {}},
  };
  // The same mutex is passed to every decide_call in this test.
  std::mutex lock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window + " " + c.url + " " + c.key);
    auto url = base::Url::parse(c.url);
    ASSERT_TRUE(url);
    // The caller's URL decides whether the call counts as local or remote before any entry is
    // matched.
    const pane::RequestOrigin origin = pane::classify_request_origin(*url, rules);
    // The window label is passed for both label arguments, so "main" cases and other labels differ
    // only by that label.
    auto decision = pane::decide_call(tables(), lock, c.key, c.window, c.window, origin);
    if (c.granted == refused) {
      ASSERT_FALSE(decision);
      // A refusal carries the exact message "Command <key> not allowed by ACL".
      EXPECT_EQ(decision.error().message, "Command " + c.key + " not allowed by ACL");
      continue;
    }
    ASSERT_TRUE(decision) << decision.error().message;
    Strings kept;
    for (const pane::GrantEntry& entry : *decision) kept.push_back(origin_text(entry));
    // Only the entries whose origin matches are kept, in table order; the channel fetch case
    // expects an empty but successful list.
    EXPECT_EQ(kept, c.granted);
  }

  // A granted call's entries share the table's compiled pattern.
  auto granted = pane::decide_call(tables(), lock, "cmd_target_url", "main", "main",
                                   pane::RemoteCaller{*base::Url::parse(service + "/")});
  ASSERT_TRUE(granted);
  ASSERT_EQ(granted->size(), 1u);
  // Index 1 is the exact-host entry, because each triple is ordered local, host, subdomain.
  EXPECT_EQ(std::get<pane::RemoteOrigin>((*granted)[0].origin).pattern.get(),
            std::get<pane::RemoteOrigin>(tables().grant.allowed.at("cmd_target_url")[1].origin).pattern.get());
}

// The scopes that the grant hands the fs and opener plug-ins admit the download folder and the four
// kinds of link, and nothing else.
TEST(AccessGrant, ScopesOfTheGrantAdmitDownloadsAndTheDefaultLinks) {
  test_support::TempDir home;
  test_support::ScopedEnv env;
  // A temporary home with its own XDG config lets $DOWNLOAD resolve to home/Downloads, which the
  // checks below rely on.
  env.set("HOME", home.path().string());
  env.set("XDG_CONFIG_HOME", (home.path() / ".config").string());
  home.write(".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  home.write("Downloads/report.pdf", "");
  // A file outside Downloads gives the refusal cases a real target.
  home.write("Documents/private.txt", "");

  // Builds the fs plug-in's path scope from the global lists and fails with its message if they
  // are rejected.
  auto fs = pane::plugins::fs::PathScope::from_lists(tables().grant.global_scopes.at("fs"));
  ASSERT_TRUE(fs) << fs.error().message;
  EXPECT_TRUE(fs->admit(home.path() / "Downloads" / "report.pdf"));
  EXPECT_TRUE(fs->admit(home.path() / "Downloads" / "new" / "file.bin"));
  EXPECT_FALSE(fs->admit(home.path() / "Documents" / "private.txt"));
  // A ".." step out of Downloads is refused even though the path starts with the Downloads folder.
  EXPECT_FALSE(fs->admit(home.path() / "Downloads" / ".." / "Documents" / "private.txt"));
  // A sibling whose name merely begins with "Downloads" is refused.
  EXPECT_FALSE(fs->admit(home.path() / "Downloads-evil" / "x"));

  auto opener = pane::plugins::opener::UrlScope::from_lists(tables().grant.global_scopes.at("opener"));
  ASSERT_TRUE(opener) << opener.error().message;
  // Admitted by the "mailto:*" pattern.
  EXPECT_TRUE(opener->admits(*base::Url::parse("mailto:" + std::string(deployment::support_email))));
  EXPECT_TRUE(opener->admits(*base::Url::parse(std::string(deployment::service_origin) + "/privacy")));
  // The file scheme matches none of the four link patterns.
  EXPECT_FALSE(opener->admits(*base::Url::parse("file:///etc/passwd")));
}

}  // namespace
}  // namespace ombrelta

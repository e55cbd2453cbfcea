#pragma once
// Building blocks for access manifests, and the manifests of the framework's built-in parts.
// Manifests are compiled-in data; these helpers generate the rule-shaped entries from command lists.
#include <initializer_list>
#include <string>
#include <string_view>

#include "pane/core/acl.hpp"

namespace pane {

// "allow-" / "deny-" followed by the command with every '_' written '-'.
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

// The pair of permissions of each command: "allow-…" allows the command alone, "deny-…" denies it alone.
void add_command_permissions(AccessManifest& manifest, std::initializer_list<std::string_view> commands);

// A group with the empty description (every group of the catalogue has one).
PermissionGroup make_group(std::string identifier, std::initializer_list<std::string_view> members);
// The default group whose members are the allow permissions of these commands, in this order.
PermissionGroup default_group_allowing(std::initializer_list<std::string_view> commands);

// A manifest whose permissions follow the rule for these commands and whose default group allows the
// listed commands.
AccessManifest rule_manifest(std::initializer_list<std::string_view> commands,
                             std::initializer_list<std::string_view> default_commands);

// The manifest name of a built-in part: "core:" and the part's name.
inline constexpr std::string_view CORE_MANIFEST_PREFIX = "core:";
inline constexpr std::string_view CORE_MANIFEST_NAME = "core";

// Inserts "core" and the "core:<part>" manifests (app, event, image, menu, path, resources, tray,
// webview, window).
void add_core_manifests(PermissionCatalogue& catalogue);

}  // namespace pane

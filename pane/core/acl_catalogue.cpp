/*
 * Generates the rule-shaped catalogue entries from plain command lists. Each command yields an
 * "allow-" permission that allows it alone and a "deny-" permission that denies it alone, with
 * identifiers that are the command with underscores written as dashes. A default group collects
 * the allow identifiers of a chosen subset, and rule_manifest builds both into one manifest.
 */
#include "pane/core/acl_catalogue.hpp"

#include <algorithm>

namespace pane {
namespace {

std::string dashed(std::string_view prefix, std::string_view command) {
  std::string identifier(prefix);
  identifier += command;
  // Only the part after the prefix is rewritten, so "set_title" becomes "allow-set-title" and the
  // prefix's own dash is untouched.
  std::replace(identifier.begin() + static_cast<std::ptrdiff_t>(prefix.size()), identifier.end(), '_', '-');
  return identifier;
}

}  // namespace

std::string allow_identifier(std::string_view command) { return dashed("allow-", command); }
std::string deny_identifier(std::string_view command) { return dashed("deny-", command); }

void add_command_permissions(AccessManifest& manifest, std::initializer_list<std::string_view> commands) {
  for (std::string_view command : commands) {
    AccessPermission allow{.identifier = allow_identifier(command), .allowed_commands = {std::string(command)}};
    AccessPermission deny{.identifier = deny_identifier(command), .denied_commands = {std::string(command)}};
    // insert_or_assign means a command listed twice leaves a single pair, with the later write
    // replacing the earlier.
    manifest.permissions.insert_or_assign(allow.identifier, std::move(allow));
    manifest.permissions.insert_or_assign(deny.identifier, std::move(deny));
  }
}

PermissionGroup make_group(std::string identifier, std::initializer_list<std::string_view> members) {
  PermissionGroup group{.identifier = std::move(identifier), .description = "", .members = {}};
  group.members.reserve(members.size());
  for (std::string_view member : members) group.members.emplace_back(member);
  return group;
}

PermissionGroup default_group_allowing(std::initializer_list<std::string_view> commands) {
  PermissionGroup group{.identifier = "default", .description = "", .members = {}};
  group.members.reserve(commands.size());
  // A default command without its pair in the same manifest leaves a member that resolution later
  // reports as not found.
  for (std::string_view command : commands) group.members.push_back(allow_identifier(command));
  return group;
}

AccessManifest rule_manifest(std::initializer_list<std::string_view> commands,
                             std::initializer_list<std::string_view> default_commands) {
  AccessManifest manifest;
  add_command_permissions(manifest, commands);
  manifest.default_group = default_group_allowing(default_commands);
  return manifest;
}

}  // namespace pane

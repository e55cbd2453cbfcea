/*
 * Gives each of the program's four commands its allow and deny permission through
 * add_command_permissions.
 */
#include "config/access.hpp"
#include "pane/core/acl_catalogue.hpp"

namespace ombrelta::config {

pane::AccessManifest app_access_manifest() {
  pane::AccessManifest manifest;
  add_command_permissions(manifest,
                          {"cmd_read_dropped_file", "cmd_start_backup_watch", "cmd_stop_backup_watch", "cmd_target_url"});
  return manifest;
}

}  // namespace ombrelta::config

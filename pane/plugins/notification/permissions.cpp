/*
 * Builds the notification plug-in's access manifest by passing its command names to rule_manifest.
 * Both lists hold the same sixteen names, which are exactly the commands the plug-in registers, in
 * different orders.
 */
#include "pane/plugins/notification/permissions.hpp"

#include "pane/core/acl_catalogue.hpp"

namespace pane::plugins::notification {

AccessManifest access_manifest() {
  return rule_manifest({"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                        "register_action_types", "register_listener", "remove_active", "request_permission", "show"},
                       {"is_permission_granted", "request_permission", "notify", "register_action_types",
                        "register_listener", "cancel", "get_pending", "remove_active", "get_active",
                        "check_permissions", "show", "batch", "list_channels", "delete_channel", "create_channel",
                        "permission_state"});
}

}  // namespace pane::plugins::notification

/*
 * Lists the deep-link plug-in's four commands for its access manifest, with get_current singled
 * out.
 */
#include "pane/plugins/deep_link/permissions.hpp"

#include "pane/core/acl_catalogue.hpp"

namespace pane::plugins::deep_link {

AccessManifest access_manifest() {
  return rule_manifest({"get_current", "is_registered", "register", "unregister"}, {"get_current"});
}

}  // namespace pane::plugins::deep_link

#include "pane/plugins/os/permissions.hpp"

#include "pane/core/acl_catalogue.hpp"

namespace pane::plugins::os {

AccessManifest access_manifest() {
  // The host name is left out of the default group.
  return rule_manifest({"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"},
                       {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"});
}

}  // namespace pane::plugins::os

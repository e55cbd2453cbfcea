#include "pane/plugins/shell/permissions.hpp"

#include "pane/core/acl_catalogue.hpp"

namespace pane::plugins::shell {

AccessManifest access_manifest() {
  // Only opening a URL is in the default group; running programs must be named one by one.
  return rule_manifest({"execute", "kill", "open", "spawn", "stdin_write"}, {"open"});
}

}  // namespace pane::plugins::shell

/*
 * Lists the process plug-in's exit and restart rules, and puts both in its default group.
 */
#include "pane/plugins/process/permissions.hpp"

#include "pane/core/acl_catalogue.hpp"

namespace pane::plugins::process {

AccessManifest access_manifest() { return rule_manifest({"exit", "restart"}, {"exit", "restart"}); }

}  // namespace pane::plugins::process

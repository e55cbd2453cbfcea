/*
 * Builds the updater's access manifest from its four commands, which are passed to rule_manifest
 * in two orders.
 */
#include "pane/plugins/updater/permissions.hpp"

#include "pane/core/acl_catalogue.hpp"

namespace pane::plugins::updater {

AccessManifest access_manifest() {
  return rule_manifest({"check", "download", "download_and_install", "install"},
                       {"check", "download", "install", "download_and_install"});
}

}  // namespace pane::plugins::updater

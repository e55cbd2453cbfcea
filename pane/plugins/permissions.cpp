/*
 * Registers each built-in plug-in's access manifest in the permission catalogue, keyed by the
 * PLUGIN_NAME constant that plug-in declares. One call adds all eight, from the deep_link, fs,
 * notification, opener, os, process, shell and updater namespaces.
 */
#include "pane/plugins/permissions.hpp"

#include "pane/plugins/deep_link/permissions.hpp"
#include "pane/plugins/fs/permissions.hpp"
#include "pane/plugins/notification/permissions.hpp"
#include "pane/plugins/opener/permissions.hpp"
#include "pane/plugins/os/permissions.hpp"
#include "pane/plugins/process/permissions.hpp"
#include "pane/plugins/shell/permissions.hpp"
#include "pane/plugins/updater/permissions.hpp"

namespace pane::plugins {

void add_plugin_manifests(PermissionCatalogue& catalogue) {
  // The keys are the same constants the plug-ins return from name(), so a catalogue entry and its
  // plug-in share one name.
  catalogue.emplace(deep_link::PLUGIN_NAME, deep_link::access_manifest());
  catalogue.emplace(fs::PLUGIN_NAME, fs::access_manifest());
  catalogue.emplace(notification::PLUGIN_NAME, notification::access_manifest());
  catalogue.emplace(opener::PLUGIN_NAME, opener::access_manifest());
  catalogue.emplace(os::PLUGIN_NAME, os::access_manifest());
  catalogue.emplace(process::PLUGIN_NAME, process::access_manifest());
  catalogue.emplace(shell::PLUGIN_NAME, shell::access_manifest());
  catalogue.emplace(updater::PLUGIN_NAME, updater::access_manifest());
}

}  // namespace pane::plugins

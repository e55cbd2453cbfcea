#pragma once
// The access manifests of all the framework's plug-ins, for the permission catalogue.
#include "pane/core/acl.hpp"

namespace pane::plugins {
// Adds the eight plug-in manifests under their plug-in names.
void add_plugin_manifests(PermissionCatalogue& catalogue);
}  // namespace pane::plugins

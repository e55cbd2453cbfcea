#pragma once
// The compiled-in access tables: the permission catalogue, the resolved grant and its global scopes.
#include "pane/core/acl.hpp"
#include "pane/core/acl_resolve.hpp"

namespace ombrelta::config {

// "__app-acl__": the allow and deny permission of each of the program's own commands.
pane::AccessManifest app_access_manifest();

// All manifests: the program's, the framework core's and the eight plug-ins'.
pane::PermissionCatalogue build_permission_catalogue();

// What the main window may call, from the own pages, the service origin and its subdomains.
pane::Capability main_capability();

// The catalogue, the grant resolved from main_capability() and own_manifest_present. A grant that does
// not resolve is fatal.
pane::AccessTables build_access_tables();

}  // namespace ombrelta::config

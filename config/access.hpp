#pragma once
// The compiled-in access tables: the permission catalogue, the resolved grant and its global scopes.
#include "pane/core/acl.hpp"

namespace ombrelta::config {
pane::AccessTables build_access_tables();
}  // namespace ombrelta::config

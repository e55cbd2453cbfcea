#pragma once
// The access manifest of the opener plug-in.
#include <string_view>

#include "pane/core/acl.hpp"

namespace pane::plugins::opener {

inline constexpr std::string_view PLUGIN_NAME = "opener";

AccessManifest access_manifest();

}  // namespace pane::plugins::opener

#pragma once
// The access manifest of the fs plug-in.
#include <string_view>

#include "pane/core/acl.hpp"

namespace pane::plugins::fs {

inline constexpr std::string_view PLUGIN_NAME = "fs";

AccessManifest access_manifest();

}  // namespace pane::plugins::fs

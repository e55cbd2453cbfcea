#pragma once
// The access manifest of the os plug-in.
#include <string_view>

#include "pane/core/acl.hpp"

namespace pane::plugins::os {

inline constexpr std::string_view PLUGIN_NAME = "os";

AccessManifest access_manifest();

}  // namespace pane::plugins::os

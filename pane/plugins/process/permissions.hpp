#pragma once
// The access manifest of the process plug-in.
#include <string_view>

#include "pane/core/acl.hpp"

namespace pane::plugins::process {

inline constexpr std::string_view PLUGIN_NAME = "process";

AccessManifest access_manifest();

}  // namespace pane::plugins::process

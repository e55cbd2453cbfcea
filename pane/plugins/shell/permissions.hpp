#pragma once
// The access manifest of the shell plug-in.
#include <string_view>

#include "pane/core/acl.hpp"

namespace pane::plugins::shell {

inline constexpr std::string_view PLUGIN_NAME = "shell";

AccessManifest access_manifest();

}  // namespace pane::plugins::shell

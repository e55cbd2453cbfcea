#pragma once
// The access manifest of the updater plug-in.
#include <string_view>

#include "pane/core/acl.hpp"

namespace pane::plugins::updater {

inline constexpr std::string_view PLUGIN_NAME = "updater";

AccessManifest access_manifest();

}  // namespace pane::plugins::updater

#pragma once
// The access manifest of the deep-link plug-in.
#include <string_view>

#include "pane/core/acl.hpp"

namespace pane::plugins::deep_link {

inline constexpr std::string_view PLUGIN_NAME = "deep-link";

AccessManifest access_manifest();

}  // namespace pane::plugins::deep_link

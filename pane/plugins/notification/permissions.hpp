#pragma once
// The access manifest of the notification plug-in.
#include <string_view>

#include "pane/core/acl.hpp"

namespace pane::plugins::notification {

inline constexpr std::string_view PLUGIN_NAME = "notification";

AccessManifest access_manifest();

}  // namespace pane::plugins::notification

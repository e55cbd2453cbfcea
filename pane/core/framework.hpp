#pragma once
// The framework's own name and version, for what it says of itself (its page command, its updater's
// User-Agent); the program's name and version come from the program's configuration.
#include <string_view>

namespace pane {

inline constexpr std::string_view FRAMEWORK_NAME = "pane";
inline constexpr std::string_view FRAMEWORK_VERSION = "0.1.0";

}  // namespace pane

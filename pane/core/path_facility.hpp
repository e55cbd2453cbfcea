#pragma once
// "plugin:path|...": POSIX path texts taken apart and put together, and the base folders by name.
#include <memory>

#include "pane/core/plugin.hpp"

namespace pane {
std::unique_ptr<Plugin> make_path_facility();
}  // namespace pane

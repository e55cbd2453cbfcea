#pragma once
// The framework's own parts, addressed by pages as "plugin:<part>|<command>": path, event, window,
// webview, app, resources, image, menu, in that start order.
#include <memory>
#include <vector>

#include "pane/core/plugin.hpp"

namespace pane {
std::vector<std::unique_ptr<Plugin>> make_facilities();
}  // namespace pane

#pragma once
// "plugin:event|listen", "unlisten", "emit" and "emit_to": page listeners and page-sent events.
#include <memory>

#include "pane/core/plugin.hpp"

namespace pane {
std::unique_ptr<Plugin> make_event_facility();
}  // namespace pane

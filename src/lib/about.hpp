#pragma once
#include "pane/core/menu.hpp"

namespace ombrelta {
// What the About dialog shows: name, version, and the service's website labelled with its host.
pane::AboutDetails build_about_metadata();
}  // namespace ombrelta

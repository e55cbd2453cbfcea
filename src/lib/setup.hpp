#pragma once
#include "pane/core/builder.hpp"

namespace ombrelta {
// Called once by the framework on the main thread, after the main window exists.
base::Result<void> setup_app(pane::App& app);
}  // namespace ombrelta

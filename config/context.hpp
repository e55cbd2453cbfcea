#pragma once
// The application context compiled into the program.
#include "pane/core/context.hpp"

namespace ombrelta::config {
// The body of the context-creation thread: calls fill_generated_context and returns the record.
pane::GeneratedContext build_generated_context(pane::AssetTable assets);
pane::GeneratedContext fill_generated_context(pane::AssetTable assets);
}  // namespace ombrelta::config

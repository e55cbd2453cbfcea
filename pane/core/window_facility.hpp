#pragma once
// "plugin:window|..." and "plugin:webview|...": what a page may ask about its window and webview
// (geometry in physical pixels, monitors, state), the maximise toggle and the inspector toggle.
// Every command answers at once on the main thread.
#include <memory>

#include "pane/core/plugin.hpp"

namespace pane {
std::unique_ptr<Plugin> make_window_facility();
std::unique_ptr<Plugin> make_webview_facility();
}  // namespace pane

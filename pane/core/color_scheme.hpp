#pragma once
// Follows the desktop's light or dark preference (the settings portal's "color-scheme"), at start and
// when it changes, unless the window settings name a theme. Main thread.
namespace pane {
class AppCore;
void follow_desktop_color_scheme(AppCore& core);
}  // namespace pane

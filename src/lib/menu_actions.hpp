#pragma once
#include <optional>

#include "pane/core/app.hpp"
#include "pane/core/menu.hpp"

namespace ombrelta {

inline constexpr std::string_view UPLOAD_EVENT = "ombrelta://menu/upload";
inline constexpr std::string_view SETTINGS_EVENT = "ombrelta://menu/settings";
inline constexpr std::string_view RELOAD_SCRIPT = "location.reload()";
// Loads the address without its fragment, in place of the current history entry.
inline constexpr std::string_view FORCE_RELOAD_SCRIPT = "location.replace(location.href.split('#')[0])";

std::string privacy_page_address();
std::string support_mail_address();

// The webview window labelled "main", or nothing. Main thread.
std::optional<pane::WindowHandle> find_main_window(const pane::ApplicationHandle& app);

// Answers a text item of the menu; errors are dropped. Main thread.
void handle_menu_event(const pane::ApplicationHandle& app, const pane::MenuActivation& activation);

}  // namespace ombrelta

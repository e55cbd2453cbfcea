#pragma once
#include "base/error.hpp"
#include "pane/core/app.hpp"
#include "pane/core/menu.hpp"

namespace ombrelta {

// Ids of the text items, as handle_menu_event receives them.
namespace menu_id {
inline constexpr std::string_view upload = "upload";
inline constexpr std::string_view settings = "settings";
inline constexpr std::string_view reload = "reload";
inline constexpr std::string_view force_reload = "force_reload";
inline constexpr std::string_view open_privacy = "open_privacy";
inline constexpr std::string_view open_support = "open_support";
}  // namespace menu_id

// The menu bar: File, Edit, View, Help. Main thread.
base::Result<pane::MenuRef> build_app_menu(const pane::ApplicationHandle& app);

}  // namespace ombrelta

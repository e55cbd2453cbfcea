#pragma once
// Links opened while the program runs: the main window comes to the front and the page gets them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pane/core/app.hpp"

namespace ombrelta {

inline constexpr std::string_view DEEP_LINK_EVENT = "ombrelta://deep-link";

// The links of an announcement, serialised anew: a JSON array of absolute URL texts with nothing but
// blanks around it. Nothing when the payload is anything else.
std::optional<std::vector<std::string>> read_deep_link_payload(std::string_view payload);

// Raises the main window (show, unminimize, focus) and emits DEEP_LINK_EVENT with the links, also when
// there is no main window. A payload that does not read is ignored. Any thread: the window requests
// are made on the main thread.
void handle_deep_link(const pane::ApplicationHandle& app, const pane::Event& event);

// Setup: handle_deep_link for every link announced from now on.
void install_deep_link_listener(const pane::ApplicationHandle& app);

}  // namespace ombrelta

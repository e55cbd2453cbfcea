#pragma once
// The program's listener for the links that the deep-link plug-in announces.
#include <string_view>

#include "pane/core/app.hpp"

namespace pane::deep_link {

// The event that carries the announced links as a JSON array of URL texts.
inline constexpr std::string_view NEW_URL_EVENT = "deep-link://new-url";

// Adds `listener` for every announcement emitted from now on; it is never removed. The start link is
// announced while the plug-ins start, so a listener added in setup does not see it. Fatal when the
// deep-link plug-in is not registered. Any thread.
void listen_deep_link_urls(const ApplicationHandle& app, EventListener listener);

}  // namespace pane::deep_link

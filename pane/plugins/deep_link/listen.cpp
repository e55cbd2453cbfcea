#include "pane/plugins/deep_link/listen.hpp"

#include <fmt/format.h>

#include "pane/plugins/deep_link/permissions.hpp"

namespace pane::deep_link {

void listen_deep_link_urls(const ApplicationHandle& app, EventListener listener) {
  if (!app.find_plugin(plugins::deep_link::PLUGIN_NAME))
    base::fatal(fmt::format("state() called before manage() for {}", "pane::plugins::DeepLinkPlugin"));
  // The name is a constant that passes the event-name check, so this cannot fail.
  (void)app.listen_event(NEW_URL_EVENT, std::move(listener));
}

}  // namespace pane::deep_link

#include "src/lib/deep_link.hpp"

#include <nlohmann/json.hpp>

#include "base/url.hpp"
#include "pane/plugins/deep_link/listen.hpp"
#include "src/lib/menu_actions.hpp"

namespace ombrelta {

std::optional<std::vector<std::string>> read_deep_link_payload(std::string_view payload) {
  // The JSON reader would skip a byte-order mark; only blanks may surround the array.
  if (payload.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  const auto value = nlohmann::json::parse(payload, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return std::nullopt;
  std::vector<std::string> links;
  links.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) return std::nullopt;
    auto url = base::Url::parse(element.get_ref<const std::string&>());
    if (!url) return std::nullopt;
    links.push_back(url->href());
  }
  return links;
}

void handle_deep_link(const pane::ApplicationHandle& app, const pane::Event& event) {
  auto links = read_deep_link_payload(event.payload);
  if (!links) return;
  // The window table belongs to the main thread; the emission below does not wait for this.
  app.run_on_main_thread([app] {
    if (auto window = find_main_window(app)) {
      (void)window->show();
      (void)window->unminimize();
      (void)window->set_focus();
    }
  });
  (void)app.emit_event(DEEP_LINK_EVENT, nlohmann::json(*links));
}

void install_deep_link_listener(const pane::ApplicationHandle& app) {
  pane::deep_link::listen_deep_link_urls(app, [app](const pane::Event& event) { handle_deep_link(app, event); });
}

}  // namespace ombrelta

#include "src/lib/setup.hpp"

#include "src/lib/menu.hpp"
#include "src/lib/menu_actions.hpp"

namespace ombrelta {

base::Result<void> setup_app(pane::App& app) {
  const pane::ApplicationHandle& handle = app.handle();
  auto menu = build_app_menu(handle);
  if (!menu) return std::unexpected(menu.error());
  if (auto shown = pane::set_app_menu(handle, *menu); !shown) return shown;
  pane::on_menu_event(handle, handle_menu_event);
  // Deep-link listener: listen_deep_link_urls with handle_deep_link and a copy of the handle.
  // Scheme registration: register_url_scheme("ombrelta"), its result dropped.
  // Update task: spawn_async_task with the update task and a copy of the handle, not waited for.
  return {};
}

}  // namespace ombrelta

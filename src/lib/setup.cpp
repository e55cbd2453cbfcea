#include "src/lib/setup.hpp"

#include "pane/core/runtime.hpp"
#include "src/lib/deep_link.hpp"
#include "src/lib/menu.hpp"
#include "src/lib/menu_actions.hpp"
#include "src/lib/scheme_registration.hpp"
#include "src/update/update_task.hpp"

namespace ombrelta {

base::Result<void> setup_app(pane::App& app) {
  const pane::ApplicationHandle& handle = app.handle();
  auto menu = build_app_menu(handle);
  if (!menu) return std::unexpected(menu.error());
  if (auto shown = pane::set_app_menu(handle, *menu); !shown) return shown;
  pane::on_menu_event(handle, handle_menu_event);
  install_deep_link_listener(handle);
  // The desktop programs and the update check start processes and threads: they wait until the first
  // page is shown, so as not to slow the start.
  handle.after_start_up([](const pane::ApplicationHandle& started) {
    register_ombrelta_scheme(started);
    auto entered = started.runtime().enter();
    spawn_update_task(started);
  });
  return {};
}

}  // namespace ombrelta

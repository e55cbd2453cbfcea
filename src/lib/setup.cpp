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
  register_ombrelta_scheme(handle);
  {
    auto entered = handle.runtime().enter();
    spawn_update_task(handle);
  }
  return {};
}

}  // namespace ombrelta

/*
 * Carries out menu choices. The upload and settings items become page events, and the reload items
 * run a script in the main window when one exists. The privacy and support items hand an address
 * built from the deployment settings to the system's default handler.
 */
#include "src/lib/menu_actions.hpp"

#include "config/deployment.hpp"
#include "pane/plugins/opener/launcher.hpp"
#include "src/lib/menu.hpp"

namespace ombrelta {

namespace {
void run_in_main_window(const pane::ApplicationHandle& app, std::string_view script) {
  // Without a main window the reload is skipped, and the script's result is ignored.
  if (auto window = find_main_window(app)) (void)window->eval_script(std::string(script));
}
}  // namespace

std::string privacy_page_address() { return std::string(deployment::service_origin) + "/privacy"; }
std::string support_mail_address() { return "mailto:" + std::string(deployment::support_email); }

std::optional<pane::WindowHandle> find_main_window(const pane::ApplicationHandle& app) {
  return app.get_webview_window("main");
}

void handle_menu_event(const pane::ApplicationHandle& app, const pane::MenuActivation& activation) {
  // Any id not matched below does nothing.
  const std::string_view id = activation.id;
  if (id == menu_id::upload) {
    (void)app.emit_event(UPLOAD_EVENT, nullptr);
  } else if (id == menu_id::settings) {
    (void)app.emit_event(SETTINGS_EVENT, nullptr);
  } else if (id == menu_id::reload) {
    run_in_main_window(app, RELOAD_SCRIPT);
  } else if (id == menu_id::force_reload) {
    run_in_main_window(app, FORCE_RELOAD_SCRIPT);
  } else if (id == menu_id::open_privacy) {
    (void)pane::plugins::open_in_default_handler(privacy_page_address());
  } else if (id == menu_id::open_support) {
    (void)pane::plugins::open_in_default_handler(support_mail_address());
  }
}

}  // namespace ombrelta

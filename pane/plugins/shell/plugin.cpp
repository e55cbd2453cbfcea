// The shell plug-in: of its commands only opening a link is offered to pages, through the opener's
// URL scope.
#include "pane/plugins/opener/open_url.hpp"
#include "pane/plugins/plugins.hpp"
#include "pane/plugins/shell/permissions.hpp"

namespace pane::plugins {

namespace {

class ShellPlugin final : public Plugin {
 public:
  ShellPlugin() {
    add_command("open", [](CommandCall& call) { opener::open_url_for_page(call, "path"); });
  }
  std::string_view name() const override { return shell::PLUGIN_NAME; }
};

}  // namespace

std::unique_ptr<Plugin> make_shell_plugin() { return std::make_unique<ShellPlugin>(); }

}  // namespace pane::plugins

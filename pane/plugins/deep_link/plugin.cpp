#include "pane/plugins/deep_link/settings.hpp"
#include "pane/plugins/plugins.hpp"

namespace pane::plugins {

namespace {

// Keeps the link the program was started with as the current link and announces it as
// "deep-link://new-url" while the plug-ins start, before any setup listener exists.
class DeepLinkPlugin final : public Plugin {
 public:
  DeepLinkPlugin() {
    add_command("get_current", [this](CommandCall& call) {
      call.responder.resolve(current_.empty() ? nlohmann::json() : nlohmann::json(current_));
    });
  }
  std::string_view name() const override { return "deep-link"; }

  base::Result<void> initialize(PluginContext& context, const nlohmann::json& settings) override {
    auto read = deep_link::read_deep_link_settings(settings);
    if (!read) return std::unexpected(read.error());
    if (!*read) return {};
    if (auto link = deep_link::start_link(context.app.environment().arguments, **read)) {
      current_ = {link->href()};
      (void)context.app.emit_event("deep-link://new-url", nlohmann::json(current_));
    }
    return {};
  }

 private:
  std::vector<std::string> current_;
};

}  // namespace

std::unique_ptr<Plugin> make_deep_link_plugin() { return std::make_unique<DeepLinkPlugin>(); }

}  // namespace pane::plugins

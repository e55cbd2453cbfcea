#include "pane/plugins/plugins.hpp"
#include "pane/plugins/updater/settings.hpp"

namespace pane::plugins {

namespace {

// Reads its settings at start, so that a bad member stops start-up; the update itself comes later.
class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  base::Result<void> initialize(PluginContext&, const nlohmann::json& settings) override {
    auto read = updater::read_updater_settings(settings);
    if (!read) return std::unexpected(read.error());
    settings_ = std::move(*read);
    return {};
  }

 private:
  std::optional<updater::UpdaterSettings> settings_;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace pane::plugins

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "pane/core/app_core.hpp"
#include "pane/plugins/plugins.hpp"
#include "pane/plugins/updater/package_kind.hpp"
#include "pane/plugins/updater/settings.hpp"
#include "pane/plugins/updater/updater.hpp"

namespace pane::plugins {

namespace {

constexpr std::string_view state_type_name = "pane::updater::UpdaterState";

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

  const std::optional<updater::UpdaterSettings>& settings() const { return settings_; }

 private:
  std::optional<updater::UpdaterSettings> settings_;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace pane::plugins

namespace pane::updater {

base::Result<UpdateChecker> build_updater(const ApplicationHandle& app) {
  auto* plugin = dynamic_cast<const plugins::UpdaterPlugin*>(app.core().find_plugin("updater"));
  if (!plugin || !plugin->settings())
    base::fatal(fmt::format("state() called before manage() for {}", plugins::state_type_name));
  UpdateChecker checker;
  checker.settings = *plugin->settings();
  if (checker.settings.endpoints.empty()) return base::error("Updater does not have any endpoints set.");
  checker.current_version = app.core().context.package.version;
  if (const auto kind = package_kind()) checker.kind_name = std::string(package_kind_name(*kind));
  // The running program's path is wanted even when an AppImage path is known.
  std::filesystem::path executable;
  if (app.core().executable) {
    executable = *app.core().executable;
  } else {
    std::error_code error;
    executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return base::error(base::os_error_text(error.value()));
  }
  checker.executable = app.core().appimage ? std::filesystem::path(*app.core().appimage) : executable;
  return checker;
}

}  // namespace pane::updater

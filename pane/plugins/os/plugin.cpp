#include "pane/plugins/os/os_info.hpp"
#include "pane/plugins/plugins.hpp"

namespace pane::plugins {

namespace {

class OsPlugin final : public Plugin {
 public:
  OsPlugin() : info_(gather_os_info()) {}
  std::string_view name() const override { return "os"; }
  base::Result<void> initialize(PluginContext& context, const nlohmann::json&) override {
    context.script_values["PANE_OS_VERSION"] = info_.version.value_or("unknown");
    context.script_values["PANE_OS_ARCH"] = "x86_64";
    return {};
  }

 private:
  OsInfo info_;
};

}  // namespace

std::unique_ptr<Plugin> make_os_plugin() { return std::make_unique<OsPlugin>(); }

}  // namespace pane::plugins

#include <future>

#include "pane/plugins/os/os_info.hpp"
#include "pane/plugins/plugins.hpp"

namespace pane::plugins {

namespace {

// The programs that tell the OS information run on a thread of their own from construction on; the page
// scripts wait for them only when the first webview is made, so start-up does not.
class OsPlugin final : public Plugin {
 public:
  OsPlugin() : info_(std::async(std::launch::async, gather_os_info).share()) {}
  std::string_view name() const override { return "os"; }
  base::Result<void> initialize(PluginContext& context, const nlohmann::json&) override {
    context.script_values.defer("PANE_OS_VERSION", [info = info_] { return info.get().version.value_or("unknown"); });
    context.script_values["PANE_OS_ARCH"] = "x86_64";
    return {};
  }

 private:
  std::shared_future<OsInfo> info_;
};

}  // namespace

std::unique_ptr<Plugin> make_os_plugin() { return std::make_unique<OsPlugin>(); }

}  // namespace pane::plugins

// The OS plug-in: what the page object tells pages, and the same facts as page commands.
#include <future>

#include "pane/plugins/os/locale.hpp"
#include "pane/plugins/os/os_info.hpp"
#include "pane/plugins/os/permissions.hpp"
#include "pane/plugins/plugins.hpp"

namespace pane::plugins {

namespace {

// The processor architecture the program was built for.
constexpr std::string_view ARCH =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "x86";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#else
    "unknown";
#endif

std::string version_of(const OsInfo& info) { return info.version.value_or("unknown"); }

// The programs that tell the OS information run on a thread of their own from construction on; the page
// scripts wait for them only when the first webview is made, so start-up does not.
class OsPlugin final : public Plugin {
 public:
  OsPlugin() : info_(std::async(std::launch::async, gather_os_info).share()) {
    answers("arch", [] { return nlohmann::json(ARCH); });
    answers("exe_extension", [] { return nlohmann::json(""); });
    answers("family", [] { return nlohmann::json("unix"); });
    answers("os_type", [] { return nlohmann::json("linux"); });
    answers("platform", [] { return nlohmann::json("linux"); });
    // Read at every call: the environment is the process's own and may change.
    answers("locale", [] {
      auto locale = process_locale();
      return locale ? nlohmann::json(*locale) : nlohmann::json();
    });
    // The information may still be gathered: wait for it on a worker, never on the main loop.
    add_command("version", [info = info_](CommandCall& call) {
      call.answer_blocking([info]() -> CommandResult { return nlohmann::json(version_of(info.get())); });
    });
  }
  std::string_view name() const override { return os::PLUGIN_NAME; }
  base::Result<void> initialize(PluginContext& context, const nlohmann::json&) override {
    context.script_values.defer("PANE_OS_VERSION", [info = info_] { return version_of(info.get()); });
    context.script_values["PANE_OS_ARCH"] = std::string(ARCH);
    return {};
  }

 private:
  void answers(std::string command, nlohmann::json (*value)()) {
    add_command(std::move(command), [value](CommandCall& call) { call.responder.resolve(value()); });
  }

  std::shared_future<OsInfo> info_;
};

}  // namespace

std::unique_ptr<Plugin> make_os_plugin() { return std::make_unique<OsPlugin>(); }

}  // namespace pane::plugins

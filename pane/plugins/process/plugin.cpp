// The process plug-in: a page ends the program, or has it start again. Neither waits for the main
// loop: the framework's clean-up runs and the process ends inside the command.
#include <cstdint>

#include "pane/plugins/plugins.hpp"
#include "pane/plugins/process/permissions.hpp"

namespace pane::plugins {

namespace {

class ProcessPlugin final : public Plugin {
 public:
  ProcessPlugin() {
    add_command("exit", [](CommandCall& call) {
      auto code = read_required_arg<std::int32_t>(call, "code");
      if (!code) return call.responder.reject(std::move(code.error().message));
      call.app.exit_now(*code);
    });
    add_command("restart", [](CommandCall& call) { call.app.restart_now(); });
  }
  std::string_view name() const override { return process::PLUGIN_NAME; }
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace pane::plugins

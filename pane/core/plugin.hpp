#pragma once
// A plug-in of the framework: a named part with optional page commands, initialised with its member of
// the plug-in settings. Plug-ins are called on the main thread unless a member says otherwise.
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "pane/core/app.hpp"
#include "pane/core/command.hpp"

namespace pane {

struct GeneratedContext;

struct PluginContext {
  ApplicationHandle app;
  const GeneratedContext& context;
  // Values filled into the page scripts: "@@NAME@@" in a script becomes the value of NAME.
  std::map<std::string, std::string>& script_values;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // `settings` is the plug-in's member of the plug-in settings, JSON null when there is none.
  virtual base::Result<void> initialize(PluginContext&, const nlohmann::json& settings) {
    (void)settings;
    return {};
  }
  // Handles `call.command`; returns false when the plug-in has no such command.
  virtual bool handle_command(CommandCall& call) {
    (void)call;
    return false;
  }
  virtual void on_ready(const ApplicationHandle&) {}
  virtual void on_exit(const ApplicationHandle&) {}
};

}  // namespace pane

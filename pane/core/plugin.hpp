#pragma once
// A plug-in of the framework: a named part with optional page commands, initialised with its member of
// the plug-in settings. Plug-ins are called on the main thread unless a member says otherwise.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "pane/core/app.hpp"
#include "pane/core/command.hpp"

namespace pane {

struct GeneratedContext;

// Values filled into the page scripts: "@@NAME@@" in a script becomes the value of NAME. The scripts are
// filled when the first webview is made, so a value that takes a while to find may be given as a function
// that is asked for it then, once, on the main thread.
class ScriptValues {
 public:
  std::string& operator[](const std::string& name) { return values_[name]; }
  void defer(std::string name, std::function<std::string()> value) { deferred_[std::move(name)] = std::move(value); }
  // Every value; the deferred ones are asked now.
  const std::map<std::string, std::string>& resolve();

 private:
  std::map<std::string, std::string> values_;
  std::map<std::string, std::function<std::string()>> deferred_;
};

struct PluginContext {
  ApplicationHandle app;
  const GeneratedContext& context;
  ScriptValues& script_values;
};

class Plugin {
 public:
  // Answers the call through its responder, exactly once (at once or later). Main thread.
  using CommandHandler = std::function<void(CommandCall&)>;

  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // `settings` is the plug-in's member of the plug-in settings, JSON null when there is none.
  virtual base::Result<void> initialize(PluginContext&, const nlohmann::json& settings) {
    (void)settings;
    return {};
  }
  virtual void on_ready(const ApplicationHandle&) {}
  virtual void on_exit(const ApplicationHandle&) {}

  // Runs the page command named `call.command` (the part after '|'); false when there is none.
  bool handle_command(CommandCall& call) const;
  // The names of the page commands, in byte order; the page-command reference documents every one.
  std::vector<std::string_view> command_names() const;

 protected:
  // Registers a page command, normally in the constructor. A name registered twice is a fatal error.
  void add_command(std::string name, CommandHandler handler);

 private:
  std::map<std::string, CommandHandler, std::less<>> commands_;
};

}  // namespace pane

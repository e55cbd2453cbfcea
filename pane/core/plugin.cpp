/*
 * Holds a plug-in's page commands in a name-ordered map and runs them by name; ScriptValues turns
 * deferred values into plain ones on resolve.
 */
#include "pane/core/plugin.hpp"

#include <fmt/format.h>

namespace pane {

const std::map<std::string, std::string>& ScriptValues::resolve() {
  // A deferred result overwrites a plain value of the same name; clearing makes a later resolve
  // ask nothing again.
  for (auto& [name, value] : deferred_) values_[name] = value();
  deferred_.clear();
  return values_;
}

bool Plugin::handle_command(CommandCall& call) const {
  const auto found = commands_.find(call.command);
  if (found == commands_.end()) return false;
  found->second(call);
  return true;
}

std::vector<std::string_view> Plugin::command_names() const {
  std::vector<std::string_view> names;
  names.reserve(commands_.size());
  for (const auto& [command, handler] : commands_) names.push_back(command);
  return names;
}

void Plugin::add_command(std::string name, CommandHandler handler) {
  if (commands_.contains(name)) base::fatal(fmt::format("page command {} registered twice", name));
  commands_.emplace(std::move(name), std::move(handler));
}

}  // namespace pane

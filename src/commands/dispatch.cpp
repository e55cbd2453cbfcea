/*
 * Maps command names to handlers through one fixed table, which is scanned in order. The same
 * table also supplies the list of names.
 */
#include "src/commands/dispatch.hpp"

#include <string_view>

#include "src/commands/commands.hpp"

namespace ombrelta {
namespace {

struct CommandEntry {
  std::string_view name;
  void (*run)(pane::CommandCall&);
};

constexpr CommandEntry COMMANDS[] = {
    {"cmd_target_url", cmd_target_url},
    {"cmd_read_dropped_file", cmd_read_dropped_file},
    {"cmd_start_backup_watch", cmd_start_backup_watch},
    {"cmd_stop_backup_watch", cmd_stop_backup_watch},
};

}  // namespace

bool dispatch_command(pane::CommandCall& call) {
  for (const auto& command : COMMANDS) {
    // This is an exact, case-sensitive match on the whole name. The first entry that matches runs.
    if (call.command == command.name) {
      command.run(call);
      return true;
    }
  }
  return false;
}

std::vector<std::string_view> own_command_names() {
  std::vector<std::string_view> names;
  for (const auto& command : COMMANDS) names.push_back(command.name);
  return names;
}

}  // namespace ombrelta

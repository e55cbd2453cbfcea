#pragma once
// The four page commands. Each answers its call exactly once: cmd_target_url at once, the others from
// the runtime's workers (the watch commands one at a time, in call order). Main thread.
#include "pane/core/command.hpp"

namespace ombrelta {

void cmd_target_url(pane::CommandCall& call);
void cmd_read_dropped_file(pane::CommandCall& call);
void cmd_start_backup_watch(pane::CommandCall& call);
void cmd_stop_backup_watch(pane::CommandCall& call);

// What cmd_read_dropped_file answers for `path`: the Base64 text, or "read {path}: {reason}". Blocks.
pane::CommandResult read_dropped_file(const std::string& path);

}  // namespace ombrelta

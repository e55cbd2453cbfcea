#pragma once
// The four page commands. Each answers its call exactly once. Main thread.
#include "pane/core/command.hpp"

namespace ombrelta {

void cmd_target_url(pane::CommandCall& call);
void cmd_read_dropped_file(pane::CommandCall& call);
void cmd_start_backup_watch(pane::CommandCall& call);
void cmd_stop_backup_watch(pane::CommandCall& call);

}  // namespace ombrelta

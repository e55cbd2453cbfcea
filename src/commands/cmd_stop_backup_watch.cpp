#include <mutex>

#include "base/folder_watcher.hpp"
#include "src/commands/backup_state.hpp"
#include "src/commands/commands.hpp"

namespace ombrelta {

// Stopping only queues a request to the watcher's thread; nothing here waits. It keeps its place among
// the watch commands, so a stop after a start ends what that start made.
void cmd_stop_backup_watch(pane::CommandCall& call) {
  const pane::ApplicationHandle app = call.app;
  call.answer_blocking([app]() -> pane::CommandResult {
    auto& state = app.state<BackupState>();
    std::lock_guard lock(state.mutex);
    if (state.watcher) {
      base::stop_folder_watcher(std::move(*state.watcher));
      state.watcher.reset();
    }
    return nlohmann::json(nullptr);
  }, &app.state<BackupState>().commands);
}

}  // namespace ombrelta

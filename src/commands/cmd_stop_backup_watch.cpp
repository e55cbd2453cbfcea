#include <mutex>

#include "base/folder_watcher.hpp"
#include "src/commands/backup_state.hpp"
#include "src/commands/commands.hpp"

namespace ombrelta {

// Stopping only queues a request to the watcher's thread; nothing here waits.
void cmd_stop_backup_watch(pane::CommandCall& call) {
  auto& state = call.app.state<BackupState>();
  {
    std::lock_guard lock(state.mutex);
    if (state.watcher) {
      base::stop_folder_watcher(std::move(*state.watcher));
      state.watcher.reset();
    }
  }
  call.responder.resolve(nullptr);
}

}  // namespace ombrelta

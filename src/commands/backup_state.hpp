#pragma once
// The program's one managed state: the active folder watcher, if any.
#include <mutex>
#include <optional>

#include "base/folder_watcher.hpp"
#include "pane/core/runtime.hpp"

namespace ombrelta {

// Only cmd_start_backup_watch and cmd_stop_backup_watch take the lock, and nothing under it waits:
// stopping a watcher only queues a request to its thread.
struct BackupState {
  std::mutex mutex;
  std::optional<base::FolderWatcher> watcher;
  // The watch commands run on workers through this, one at a time and in call order, as they would
  // one after the other on the main thread.
  pane::Sequence commands;
};

}  // namespace ombrelta

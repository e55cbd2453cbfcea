#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "base/folder_watcher.hpp"
#include "base/utf8.hpp"
#include "base/xdg_user_dirs.hpp"
#include "src/commands/backup_events.hpp"
#include "src/commands/backup_state.hpp"
#include "src/commands/commands.hpp"

namespace ombrelta {

// Replaces the active watcher only once the new one has every watch in place, so that a failure
// leaves the old one reporting.
void cmd_start_backup_watch(pane::CommandCall& call) {
  const pane::ApplicationHandle app = call.app;
  auto& state = app.state<BackupState>();
  const auto given = pane::read_optional_string_arg(call, "folder");
  if (!given) return call.responder.reject(given.error().message);

  std::filesystem::path folder;
  if (*given) {
    folder = **given;
  } else if (auto pictures = base::user_dir("PICTURES")) {
    folder = std::move(*pictures);
  } else {
    return call.responder.reject("Could not resolve a folder to watch");
  }
  const std::string folder_text = base::utf8_lossy(folder.native());

  auto watcher = base::create_folder_watcher(
      [app](const base::Result<base::WatchEvent>& event) { on_backup_watch_event(app, event); });
  if (!watcher) return call.responder.reject(fmt::format("watcher init: {}", watcher.error().message));
  if (auto watched = base::watch_folder(*watcher, folder, base::WatchMode::recursive); !watched) {
    base::stop_folder_watcher(std::move(*watcher));
    return call.responder.reject(fmt::format("watch {}: {}", folder_text, watched.error().message));
  }
  {
    std::lock_guard lock(state.mutex);
    if (state.watcher) base::stop_folder_watcher(std::move(*state.watcher));
    state.watcher = std::move(*watcher);
  }
  call.responder.resolve(folder_text);
}

}  // namespace ombrelta

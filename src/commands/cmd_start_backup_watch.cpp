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
// leaves the old one reporting. The folder walk runs on a worker, in the order of the watch commands.
void cmd_start_backup_watch(pane::CommandCall& call) {
  const pane::ApplicationHandle app = call.app;
  auto& state = app.state<BackupState>();
  auto given = pane::read_optional_string_arg(call, "folder");
  if (!given) return call.responder.reject(given.error().message);
  call.answer_blocking([app, given = std::move(*given)]() -> pane::CommandResult {
    const auto refused = [](std::string text) { return std::unexpected(pane::CommandError{std::move(text)}); };
    std::filesystem::path folder;
    if (given) {
      folder = *given;
    } else if (auto pictures = base::user_dir("PICTURES")) {
      folder = std::move(*pictures);
    } else {
      return refused("Could not resolve a folder to watch");
    }
    const std::string folder_text = base::utf8_lossy(folder.native());

    auto watcher = base::create_folder_watcher(
        [app](const base::Result<base::WatchEvent>& event) { on_backup_watch_event(app, event); });
    if (!watcher) return refused(fmt::format("watcher init: {}", watcher.error().message));
    if (auto watched = base::watch_folder(*watcher, folder, base::WatchMode::recursive); !watched) {
      base::stop_folder_watcher(std::move(*watcher));
      return refused(fmt::format("watch {}: {}", folder_text, watched.error().message));
    }
    auto& state = app.state<BackupState>();
    {
      std::lock_guard lock(state.mutex);
      if (state.watcher) base::stop_folder_watcher(std::move(*state.watcher));
      state.watcher = std::move(*watcher);
    }
    return nlohmann::json(folder_text);
  }, &state.commands);
}

}  // namespace ombrelta

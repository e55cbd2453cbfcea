#pragma once
// A file-system watcher on inotify with one background thread per watcher. The handler runs on that
// thread, for one event at a time, in the order in which the kernel reported the changes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace base {

enum class WatchMode {
  recursive,      // the folder and every folder below it, now and later
  non_recursive,  // the path alone
};

struct WatchEvent {
  enum class Kind { access, create, modify, remove, other };
  enum class Detail {
    none,         // other
    close_write,  // access
    file,         // create, remove
    folder,       // create, remove
    data,         // modify
    metadata,     // modify
    rename_from,  // modify
    rename_to,    // modify
    rename_both,  // modify: paths are {old, new}
  };
  Kind kind = Kind::other;
  Detail detail = Detail::none;
  std::vector<std::filesystem::path> paths;  // absolute: the watched path joined with the reported name
  std::optional<std::uint32_t> move_cookie;  // ties the rename events of one move together
  bool rescan = false;                       // the kernel's queue overflowed; events were lost

  friend bool operator==(const WatchEvent&, const WatchEvent&) = default;
};

// Gets every event, or an error of the watcher itself. Called on the watcher's thread only.
using WatchHandler = std::function<void(const Result<WatchEvent>&)>;

namespace folder_watcher_detail {
struct Channel;
}

// The handle of one watcher. Dropping it asks the thread to stop and does not wait; the thread then
// removes its watches, closes its inotify instance, releases the handler and ends.
class FolderWatcher {
 public:
  FolderWatcher(FolderWatcher&&) noexcept = default;
  FolderWatcher& operator=(FolderWatcher&& other) noexcept;
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;
  ~FolderWatcher();

 private:
  friend Result<FolderWatcher> create_folder_watcher(WatchHandler handler);
  friend Result<void> watch_folder(FolderWatcher& watcher, const std::filesystem::path& path, WatchMode mode);
  friend void stop_folder_watcher(FolderWatcher&& watcher);
  explicit FolderWatcher(std::shared_ptr<folder_watcher_detail::Channel> channel) : channel_(std::move(channel)) {}
  void stop() noexcept;
  std::shared_ptr<folder_watcher_detail::Channel> channel_;
};

// Creates the inotify instance and starts the thread; no watch exists yet.
Result<FolderWatcher> create_folder_watcher(WatchHandler handler);

// Adds a watch; a relative or empty path is taken against the current working folder. Returns once
// every watch is in place. Not to be called from the watcher's own handler.
Result<void> watch_folder(FolderWatcher& watcher, const std::filesystem::path& path, WatchMode mode);

// Sends the stop request and wakes the thread; does not wait.
void stop_folder_watcher(FolderWatcher&& watcher);

// The text of a failure to add a watch: "OS file watch limit reached." for ENOSPC, else the system's
// text, followed by " about [\"path\", ...]".
std::string watch_error_text(int error_number, const std::vector<std::filesystem::path>& paths);

}  // namespace base

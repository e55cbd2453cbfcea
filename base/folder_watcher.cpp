/*
 * Watches paths for changes with Linux inotify, on one detached thread per watcher.
 * create_folder_watcher starts a Worker that polls an eventfd and the inotify descriptor.
 * watch_folder and stop put requests in the shared Channel and write the eventfd, and watch_folder
 * then blocks on a Reply until the thread has tried the watch. The Worker keeps maps from
 * descriptor to path and back, walks folder trees for recursive watches, turns inotify events into
 * WatchEvents for the handler, and adds or drops watches as folders appear, move and vanish. The
 * handler runs on that thread.
 */
#include "base/folder_watcher.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace base {
namespace folder_watcher_detail {

// The answer to one add request, which watch_folder waits for.
struct Reply {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Result<void>> result;

  // Stored and announced under the lock, so wait cannot miss it between its check and its sleep.
  void set(Result<void> value) {
    std::lock_guard lock(mutex);
    result = std::move(value);
    ready.notify_all();
  }
  Result<void> wait() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return result.has_value(); });
    // Moves the answer out, so each reply is waited on only once.
    return std::move(*result);
  }
};

struct AddRequest {
  std::filesystem::path path;
  WatchMode mode;
  // Held by both the caller and the thread, so whichever lets go last frees it.
  std::shared_ptr<Reply> reply;
};
struct StopRequest {};
using Request = std::variant<AddRequest, StopRequest>;

// Shared by the handle and the thread; the wake-up descriptor closes when the last of them lets go.
struct Channel {
  explicit Channel(int wake_fd) : wake_fd(wake_fd) {}
  ~Channel() { ::close(wake_fd); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  void send(Request request) {
    {
      std::lock_guard lock(mutex);
      // Queued before the write, so the thread that the write wakes finds the request.
      requests.push_back(std::move(request));
    }
    const std::uint64_t one = 1;
    // Each write adds one to the eventfd counter; wake-ups that pile up are read as one.
    while (::write(wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  std::deque<Request> take_requests() {
    std::lock_guard lock(mutex);
    // Takes every waiting request at once and leaves the queue empty.
    return std::exchange(requests, {});
  }

  const int wake_fd;
  // Set by stop before its request is queued; read_events checks it between events.
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::deque<Request> requests;
  // Written once the thread has started, under mutex; watch_folder compares the caller's thread
  // against it.
  std::thread::id thread_id;
};

}  // namespace folder_watcher_detail

using folder_watcher_detail::AddRequest;
using folder_watcher_detail::Channel;
using folder_watcher_detail::StopRequest;

namespace {

constexpr std::uint32_t CHANGE_MASK =
    IN_ATTRIB | IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO;
// Asked for on the path that a request names, not on the folders found below it.
constexpr std::uint32_t SELF_MASK = IN_DELETE_SELF | IN_MOVE_SELF;

// Quoted the way a list of paths is shown in error texts: escapes for quotes, backslashes,
// control characters and bytes that are not UTF-8.
std::string quoted_path(const std::string& bytes) {
  std::string text = "\"";
  for (std::size_t at = 0; at < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte < 0x80) {
      switch (byte) {
        case '"': text += "\\\""; break;
        case '\\': text += "\\\\"; break;
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        case '\0': text += "\\0"; break;
        default:
          if (byte < 0x20 || byte == 0x7F)
            text += fmt::format("\\u{{{:x}}}", byte);
          else
            text += static_cast<char>(byte);
      }
      ++at;
      continue;
    }
    // A valid UTF-8 sequence is copied whole; a stray byte such as 0xFF is shown as \xFF.
    if (const std::size_t length = utf8_sequence_length(bytes, at)) {
      text.append(bytes, at, length);
      at += length;
    } else {
      text += fmt::format("\\x{:02X}", byte);
      ++at;
    }
  }
  return text + "\"";
}

// A failed add, with the error number kept so that the thread can tell a vanished folder apart.
struct AddFailure {
  int error_number;
  std::string text;
};
using AddResult = std::expected<void, AddFailure>;

std::unexpected<AddFailure> add_failure(int error_number, std::string text) {
  return std::unexpected(AddFailure{error_number, std::move(text)});
}

struct Watch {
  std::string path;
  bool recursive = false;
  bool is_folder = false;
};

// Everything below lives on the watcher's thread.
class Worker {
 public:
  Worker(UniqueFd inotify, std::shared_ptr<Channel> channel, WatchHandler handler)
      : inotify_(std::move(inotify)), channel_(std::move(channel)), handler_(std::move(handler)) {}

  void run() {
    // Slot 0 wakes the thread for requests, slot 1 for file-system events.
    pollfd fds[2] = {{channel_->wake_fd, POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
    for (;;) {
      // There is no timeout: the thread sleeps until a request or an event arrives.
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        base::fatal(fmt::format("folder watcher: poll failed: {}", os_error_text(errno)));
      }
      if (fds[0].revents & POLLIN) {
        std::uint64_t count;
        // One read resets the eventfd counter, however many sends added to it.
        while (::read(channel_->wake_fd, &count, sizeof count) < 0 && errno == EINTR) {
        }
      }
      // Requests are served on every wake-up, even one caused only by file events.
      if (!handle_requests()) break;
      if (fds[1].fd >= 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) && !read_events()) {
        fds[1].fd = -1;  // the error was reported; go on serving requests only
      }
    }
    finish();
  }

 private:
  // False once the stop request has been taken.
  bool handle_requests() {
    for (auto& request : channel_->take_requests()) {
      if (std::holds_alternative<StopRequest>(request)) return false;
      auto& add = std::get<AddRequest>(request);
      auto added = add_watch(add.path.native(), add.mode == WatchMode::recursive, true);
      // The caller blocked in watch_folder wakes with this result; only the text of a failure
      // reaches it.
      add.reply->set(added ? Result<void>() : error(std::move(added.error().text)));
    }
    return true;
  }

  void finish() {
    // Removes every kernel watch before the inotify descriptor closes.
    for (const auto& [wd, watch] : watches_) ::inotify_rm_watch(inotify_.get(), wd);
    watches_.clear();
    inotify_.reset();
    handler_ = nullptr;  // releases whatever the handler holds, here on this thread
  }

  AddResult add_watch(const std::string& path, bool recursive, bool watch_self) {
    struct stat details;
    // stat follows links, so a link to a folder is watched as a folder.
    if (::stat(path.c_str(), &details) != 0) return add_failure(errno, os_error_text(errno));
    const bool is_folder = S_ISDIR(details.st_mode);
    if (!recursive || !is_folder) {
      auto added = add_single_watch(path, false, watch_self, is_folder);
      if (!added) return std::unexpected(added.error());
      return {};
    }

    // Walk the tree, following links to folders; a folder is entered once, which also ends link cycles.
    std::vector<int> added_here;
    // The starting folder counts as seen, so a link back to it is not followed.
    std::set<std::pair<dev_t, ino_t>> seen{{details.st_dev, details.st_ino}};
    std::vector<std::string> pending{path};
    // Only the requested path gets the self mask, and only when watch_self is set.
    bool top = true;
    while (!pending.empty()) {
      const std::string folder = std::move(pending.back());
      pending.pop_back();
      auto added = add_single_watch(folder, true, top && watch_self, true);
      top = false;
      if (!added) {
        // A failure undoes only the watches this call created, not ones that existed before.
        for (int wd : added_here) forget_watch(wd, true);
        return std::unexpected(added.error());
      }
      // -1 marks a folder that was already watched; it stays watched if the walk fails.
      if (*added >= 0) added_here.push_back(*added);

      DIR* listing = ::opendir(folder.c_str());
      if (!listing) continue;  // not listable: its subfolders stay unwatched
      while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // DT_UNKNOWN entries and links need the stat below to tell whether they are folders.
        if (entry->d_type != DT_DIR && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
        struct stat child;
        // Without AT_SYMLINK_NOFOLLOW, fstatat follows links, as stat does above.
        if (::fstatat(::dirfd(listing), entry->d_name, &child, 0) != 0 || !S_ISDIR(child.st_mode)) continue;
        if (!seen.insert({child.st_dev, child.st_ino}).second) continue;
        std::string child_path = folder;
        // A path that already ends in '/' gets no second slash: "/" plus "etc" gives "/etc".
        if (!child_path.ends_with('/')) child_path += '/';
        child_path += name;
        pending.push_back(std::move(child_path));
      }
      ::closedir(listing);
    }
    return {};
  }

  // The new watch descriptor, or -1 when the path's object was already watched (the masks are merged).
  std::expected<int, AddFailure> add_single_watch(const std::string& path, bool recursive, bool watch_self,
                                                  bool is_folder) {
    // IN_MASK_ADD merges with the mask of an existing watch rather than replacing it, so a later
    // request never narrows a watch.
    const std::uint32_t mask = CHANGE_MASK | (watch_self ? SELF_MASK : 0) | IN_MASK_ADD;
    const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), mask);
    if (wd < 0) {
      const int error_number = errno;
      return add_failure(error_number, watch_error_text(error_number, {path}));
    }
    // The kernel gives the same descriptor for the same object, for example a folder reached again
    // through a link.
    if (auto known = watches_.find(wd); known != watches_.end()) {
      // Once any request has asked for a recursive watch, the folder stays recursive.
      known->second.recursive = known->second.recursive || recursive;
      return -1;
    }
    watches_[wd] = Watch{path, recursive, is_folder};
    by_path_[path] = wd;
    return wd;
  }

  void forget_watch(int wd, bool remove_from_kernel) {
    auto found = watches_.find(wd);
    if (found == watches_.end()) return;
    if (remove_from_kernel) ::inotify_rm_watch(inotify_.get(), wd);
    // Erased only if the path still maps to this descriptor, so another watch's entry is left
    // alone.
    if (auto by_path = by_path_.find(found->second.path); by_path != by_path_.end() && by_path->second == wd)
      by_path_.erase(by_path);
    watches_.erase(found);
  }

  // The folder and every watched folder below it lose their watches.
  void forget_tree(const std::string& path) {
    std::vector<int> gone;
    if (auto exact = by_path_.find(path); exact != by_path_.end()) gone.push_back(exact->second);
    // The slash keeps "/a/bc" out of the tree of "/a/b"; because the keys are sorted, the whole
    // tree lies in one run from lower_bound.
    const std::string prefix = path.ends_with('/') ? path : path + '/';
    for (auto it = by_path_.lower_bound(prefix); it != by_path_.end() && it->first.starts_with(prefix); ++it)
      gone.push_back(it->second);
    for (int wd : gone) forget_watch(wd, true);
  }

  // False after a read error, which goes to the handler.
  bool read_events() {
    // Aligned so that events can be read in place from the buffer.
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t length;
    do {
      length = ::read(inotify_.get(), buffer, sizeof buffer);
    } while (length < 0 && errno == EINTR);
    if (length < 0) {
      // The descriptor is nonblocking, so having no data yet is no error.
      if (errno == EAGAIN) return true;
      handler_(error(os_error_text(errno)));
      return false;
    }
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Each event is its fixed header plus len bytes of padded name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      handle_event(*event);
      // Events already read may be reported after a stop request; stop at the next one instead.
      if (channel_->stopping.load(std::memory_order_relaxed)) break;
    }
    return true;
  }

  void deliver(WatchEvent::Kind kind, WatchEvent::Detail detail, std::vector<std::filesystem::path> paths,
               std::optional<std::uint32_t> cookie = std::nullopt) {
    WatchEvent event;
    event.kind = kind;
    event.detail = detail;
    event.paths = std::move(paths);
    event.move_cookie = cookie;
    handler_(Result<WatchEvent>(std::move(event)));
  }

  void handle_event(const inotify_event& event) {
    using Kind = WatchEvent::Kind;
    using Detail = WatchEvent::Detail;
    if (event.mask & IN_Q_OVERFLOW) {
      WatchEvent overflow;
      // An overflow means events were lost; it carries no path, only the rescan flag.
      overflow.rescan = true;
      handler_(Result<WatchEvent>(std::move(overflow)));
      return;
    }
    const auto found = watches_.find(event.wd);
    if (found == watches_.end()) return;  // a watch removed since the kernel queued the event
    if (event.mask & IN_IGNORED) {
      // The kernel has already dropped the watch, so only the maps are updated.
      forget_watch(event.wd, false);
      return;
    }
    // A copy, because forget_watch below may erase the entry.
    const Watch watch = found->second;
    std::string path = watch.path;
    // Events about an entry name it; events about the watched object itself carry no name.
    if (event.len > 0 && event.name[0] != '\0') {
      if (!path.ends_with('/')) path += '/';
      path += event.name;
    }
    const bool is_folder = event.mask & IN_ISDIR;
    // Watches to change once the handler has seen the event.
    std::optional<std::string> add_tree, remove_tree;
    bool remove_self = false;

    if (event.mask & IN_MOVED_FROM) {
      deliver(Kind::modify, Detail::rename_from, {path}, event.cookie);
      // Only the last move-out is remembered; a move-in with the same cookie adds a rename_both
      // event that names the old and the new path.
      last_move_out_ = {event.cookie, path};
      // A folder moved out takes its watches with it: the ones under its old path are dropped.
      if (is_folder) remove_tree = path;
    } else if (event.mask & IN_MOVED_TO) {
      deliver(Kind::modify, Detail::rename_to, {path}, event.cookie);
      if (last_move_out_ && last_move_out_->first == event.cookie) {
        auto old_path = std::move(last_move_out_->second);
        last_move_out_.reset();
        deliver(Kind::modify, Detail::rename_both, {std::move(old_path), path}, event.cookie);
      }
      // A folder moved or created under a recursive watch gets its own tree of watches.
      if (is_folder && watch.recursive) add_tree = path;
    }
    if (event.mask & IN_MOVE_SELF) deliver(Kind::modify, Detail::rename_from, {path});
    if (event.mask & IN_CREATE) {
      deliver(Kind::create, is_folder ? Detail::folder : Detail::file, {path});
      if (is_folder && watch.recursive) add_tree = path;
    }
    if (event.mask & IN_DELETE_SELF) {
      // The watched object itself was removed; its kind comes from when it was watched, not from
      // the event.
      deliver(Kind::remove, watch.is_folder ? Detail::folder : Detail::file, {path});
      remove_self = true;
    }
    if (event.mask & IN_DELETE) {
      deliver(Kind::remove, is_folder ? Detail::folder : Detail::file, {path});
      if (is_folder) remove_tree = path;
    }
    if (event.mask & IN_MODIFY) deliver(Kind::modify, Detail::data, {path});
    if (event.mask & IN_CLOSE_WRITE) deliver(Kind::access, Detail::close_write, {path});
    if (event.mask & IN_ATTRIB) deliver(Kind::modify, Detail::metadata, {path});

    // Watches change only after every event has been delivered, so the handler hears of a folder
    // before its watches go.
    if (remove_self) forget_watch(event.wd, true);
    if (remove_tree) forget_tree(*remove_tree);
    if (add_tree) {
      // watch_self is false, so a folder found below gets no self mask.
      auto added = add_watch(*add_tree, true, false);
      // A folder that is already gone again is no news; other failures are the handler's to know.
      if (!added && added.error().error_number != ENOENT) handler_(error(std::move(added.error().text)));
    }
  }

  UniqueFd inotify_;
  std::shared_ptr<Channel> channel_;
  WatchHandler handler_;
  std::unordered_map<int, Watch> watches_;
  std::map<std::string, int> by_path_;
  std::optional<std::pair<std::uint32_t, std::string>> last_move_out_;
};

Result<std::filesystem::path> absolute_path(const std::filesystem::path& path) {
  // The system would see only the part before the NUL and watch some other folder.
  if (path.native().find('\0') != std::string::npos) return error("file name contained an unexpected NUL byte");
  if (path.is_absolute()) return path;
  std::error_code failure;
  auto current = std::filesystem::current_path(failure);
  if (failure) return error(os_error_text(failure.value()));
  // An empty path means the current folder.
  if (path.empty()) return current;
  return current / path;
}

}  // namespace

std::string watch_error_text(int error_number, const std::vector<std::filesystem::path>& paths) {
  // The kernel says "no space" when the per-user watch limit is reached, which misleads.
  std::string text = error_number == ENOSPC ? "OS file watch limit reached." : os_error_text(error_number);
  if (paths.empty()) return text;
  text += " about [";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) text += ", ";
    // For example: about ["/tmp/a", "/tmp/b"].
    text += quoted_path(paths[i].native());
  }
  return text + "]";
}

Result<FolderWatcher> create_folder_watcher(WatchHandler handler) {
  // Nonblocking, so read_events can take EAGAIN to mean no data.
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return error(os_error_text(errno));
  const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) return error(os_error_text(errno));
  auto channel = std::make_shared<Channel>(wake_fd);
  try {
    // The thread owns the inotify descriptor and the handler; the channel is shared with the
    // returned watcher.
    std::thread thread(
        [](UniqueFd inotify, std::shared_ptr<Channel> channel, WatchHandler handler) {
          Worker(std::move(inotify), std::move(channel), std::move(handler)).run();
        },
        std::move(inotify), channel, std::move(handler));
    {
      std::lock_guard lock(channel->mutex);
      // Written under the lock because watch_folder reads thread_id under it from other threads.
      channel->thread_id = thread.get_id();
    }
    // Detached: the thread ends by itself after a stop request.
    thread.detach();
  } catch (const std::system_error& failure) {
    // std::thread reports a failure to start as std::system_error.
    return error(os_error_text(failure.code().value()));
  }
  return FolderWatcher(std::move(channel));
}

Result<void> watch_folder(FolderWatcher& watcher, const std::filesystem::path& path, WatchMode mode) {
  if (!watcher.channel_) return error("the folder watcher has been stopped");
  {
    std::lock_guard lock(watcher.channel_->mutex);
    // The handler runs on the watcher's thread, which alone answers add requests, so waiting here
    // would never end.
    if (watcher.channel_->thread_id == std::this_thread::get_id())
      fatal("watch_folder called from the watcher's own handler");
  }
  auto absolute = absolute_path(path);
  if (!absolute) return std::unexpected(absolute.error());
  auto reply = std::make_shared<folder_watcher_detail::Reply>();
  watcher.channel_->send(AddRequest{std::move(*absolute), mode, reply});
  // Blocks until the thread has tried the watch.
  return reply->wait();
}

void stop_folder_watcher(FolderWatcher&& watcher) { watcher.stop(); }

void FolderWatcher::stop() noexcept {
  if (!channel_) return;
  // Set before the request is queued, so a thread busy with events stops after the current one.
  channel_->stopping.store(true, std::memory_order_relaxed);
  channel_->send(StopRequest{});
  // The thread keeps its own reference; the eventfd closes only when that reference goes too.
  channel_.reset();
}

FolderWatcher& FolderWatcher::operator=(FolderWatcher&& other) noexcept {
  if (this != &other) {
    // Stops this watcher's own thread before taking over the other's.
    stop();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

FolderWatcher::~FolderWatcher() { stop(); }

}  // namespace base

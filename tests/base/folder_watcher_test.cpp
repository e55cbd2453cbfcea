/*
 * Tests a Linux folder watcher: create_folder_watcher starts a thread that hands each event, or an
 * error, to a handler; watch_folder adds a path, recursively or not; and stop_folder_watcher ends
 * it. The Watched fixture builds a temporary tree and sends the handler's results into shared
 * Collectors; its settle makes a marker link in a separately watched folder and takes the marker's
 * create event as proof that every earlier change has arrived, since one watcher's events come in
 * order. The cases cover each change kind, move cookies, folders added or moved later, file
 * watches, links, queue overflow, failures to watch, error texts and a clean shutdown.
 */
#include "base/folder_watcher.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/collector.hpp"
#include "tests/support/temp_dir.hpp"

namespace base {
// Lets gtest print a WatchEvent in failure messages; the names are looked up by each enumerator's
// integer value, so the arrays must stay in the order of Kind and Detail.
void PrintTo(const WatchEvent& event, std::ostream* out) {
  static constexpr const char* kinds[] = {"access", "create", "modify", "remove", "other"};
  static constexpr const char* details[] = {"none", "close_write", "file", "folder", "data",
                                            "metadata", "rename_from", "rename_to", "rename_both"};
  *out << kinds[static_cast<int>(event.kind)] << "/" << details[static_cast<int>(event.detail)];
  for (const auto& path : event.paths) *out << " " << path;
  if (event.rescan) *out << " rescan";
}
}  // namespace base

namespace {

namespace fs = std::filesystem;
using base::WatchEvent;
using base::WatchMode;
using Kind = WatchEvent::Kind;
using Detail = WatchEvent::Detail;
using test_support::Collector;

// One write, so that the kernel reports exactly one data change.
void write_file(const fs::path& path, std::string_view content, int flags = O_CREAT | O_WRONLY) {
  // O_CLOEXEC keeps the descriptor out of any child process that is started; an ASSERT failing
  // here returns from write_file only, not from the calling test.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  // The whole content goes in one write call, so the watcher sees a single data change before the
  // close.
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
}

// Reports errno with the call's name; that text means something only when `status` came from a
// system call that set errno.
void must(int status, const char* what) { ASSERT_EQ(status, 0) << what << ": " << std::strerror(errno); }

// Held through a shared_ptr that the handler copies, so the collectors live as long as the handler
// does, even past the Watched object.
struct Sink {
  Collector<WatchEvent> events;
  Collector<std::string> errors;
};

// A temporary tree ("top" to watch, "outside" beside it) and a watcher that also watches a marker
// folder, through which a test learns that every earlier change has been reported.
class Watched {
 public:
  // The three folders are siblings under one temporary root, so moves between top and outside stay
  // on one filesystem, and the markers never fall inside a recursive watch of top.
  Watched() {
    fs::create_directories(top());
    fs::create_directories(outside());
    fs::create_directories(markers());
  }
  // Stops the watcher first: `watcher` is declared before `temp_`, so by default it would be
  // destroyed after the temporary tree had already been removed.
  ~Watched() { watcher.reset(); }

  fs::path root() const { return temp_.path(); }
  fs::path top() const { return root() / "top"; }
  fs::path outside() const { return root() / "outside"; }
  fs::path markers() const { return root() / "markers"; }

  // `on_event` runs on the watcher's thread before the event is recorded, so a test can hold the
  // thread there. The marker folder is watched right away, non-recursively, because settle depends
  // on it.
  void start(std::function<void()> on_event = nullptr) {
    auto sink = sink_;
    auto created = base::create_folder_watcher([sink, on_event](const base::Result<WatchEvent>& event) {
      if (on_event) on_event();
      if (event)
        sink->events.push(*event);
      else
        sink->errors.push(event.error().message);
    });
    ASSERT_TRUE(created) << created.error().message;
    watcher.emplace(std::move(*created));
    auto marked = base::watch_folder(*watcher, markers(), WatchMode::non_recursive);
    ASSERT_TRUE(marked) << marked.error().message;
  }

  // Needs start to have run first, since it dereferences the optional watcher; recursive unless
  // told otherwise.
  base::Result<void> watch(const fs::path& path, WatchMode mode = WatchMode::recursive) {
    return base::watch_folder(*watcher, path, mode);
  }

  // The events reported since the last call. The kernel queues one watcher's events in order, so once
  // the marker's creation arrives every earlier change has been reported and handled.
  std::vector<WatchEvent> settle() {
    // Markers are numbered 1, 2, 3 and so on, one per call, so each settle waits for its own
    // marker; a link to a missing target is made in one step and needs nothing to exist.
    const fs::path marker = markers() / std::to_string(++markers_made_);
    EXPECT_EQ(::symlink("nowhere", marker.c_str()), 0);
    const auto is_marker = [&](const WatchEvent& event) {
      return event.kind == Kind::create && event.paths == std::vector<fs::path>{marker};
    };
    // Searching only from `consumed_` keeps markers from earlier calls, and events already
    // returned, from matching again.
    const bool seen = sink_->events.wait_until(
        [&](const auto& items) { return std::any_of(items.begin() + consumed_, items.end(), is_marker); });
    EXPECT_TRUE(seen) << "no event for the marker " << marker;
    const auto items = sink_->events.items();
    std::vector<WatchEvent> fresh;
    // Copies the events that came before this marker and consumes the marker too; anything that
    // arrived after it stays for the next call.
    for (; consumed_ < items.size(); ++consumed_) {
      if (is_marker(items[consumed_])) {
        ++consumed_;
        break;
      }
      fresh.push_back(items[consumed_]);
    }
    return fresh;
  }

  // Waits for an event that matches, and returns everything reported up to it.
  std::vector<WatchEvent> wait_for(const std::function<bool(const WatchEvent&)>& match) {
    // Like settle, but stops at the first matching event and returns it with everything before it;
    // events after it are left for later calls.
    EXPECT_TRUE(sink_->events.wait_until(
        [&](const auto& items) { return std::any_of(items.begin() + consumed_, items.end(), match); }));
    const auto items = sink_->events.items();
    std::vector<WatchEvent> fresh;
    while (consumed_ < items.size()) {
      fresh.push_back(items[consumed_++]);
      if (match(fresh.back())) break;
    }
    return fresh;
  }

  std::vector<std::string> errors() const { return sink_->errors.items(); }

  // Public and optional, so start can create it after construction and the destructor can reset
  // it.
  std::optional<base::FolderWatcher> watcher;

 private:
  test_support::TempDir temp_;
  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
  int markers_made_ = 0;
  // Index of the first event in the collector that no call has returned yet.
  std::size_t consumed_ = 0;
};

WatchEvent event(Kind kind, Detail detail, std::vector<fs::path> paths) {
  WatchEvent made;
  made.kind = kind;
  made.detail = detail;
  made.paths = std::move(paths);
  return made;
}

// Move cookies are values set by the kernel that differ from run to run, so they are cleared
// before whole events are compared.
std::vector<WatchEvent> without_cookies(std::vector<WatchEvent> events) {
  for (auto& each : events) each.move_cookie.reset();
  return events;
}

struct ChangeCase {
  const char* name;
  std::function<void(const Watched&)> before;  // runs before the watch is added
  std::function<void(const Watched&)> change;
  std::function<std::vector<WatchEvent>(const Watched&)> expected;
};

TEST(FolderWatcher, ReportsEachKindOfChange) {
  // A new file yields create, data and close_write events in that order; renames inside the
  // watched tree yield a from, a to and a combined event holding both paths; a read and a close
  // without writing yield nothing.
  const ChangeCase cases[] = {
      {"new file", nullptr, [](const Watched& w) { write_file(w.top() / "a.jpg", "x"); },
       [](const Watched& w) {
         const auto file = w.top() / "a.jpg";
         return std::vector{event(Kind::create, Detail::file, {file}), event(Kind::modify, Detail::data, {file}),
                            event(Kind::access, Detail::close_write, {file})};
       }},
      {"new file whose name is not UTF-8", nullptr,
       [](const Watched& w) { write_file(w.top() / "\xff\xfe.png", "x"); },
       [](const Watched& w) {
         const auto file = w.top() / "\xff\xfe.png";
         return std::vector{event(Kind::create, Detail::file, {file}), event(Kind::modify, Detail::data, {file}),
                            event(Kind::access, Detail::close_write, {file})};
       }},
      {"new folder", nullptr, [](const Watched& w) { must(::mkdir((w.top() / "d").c_str(), 0755), "mkdir"); },
       [](const Watched& w) { return std::vector{event(Kind::create, Detail::folder, {w.top() / "d"})}; }},
      {"data written", [](const Watched& w) { write_file(w.top() / "f", "x"); },
       [](const Watched& w) { write_file(w.top() / "f", "more", O_WRONLY | O_APPEND); },
       [](const Watched& w) {
         return std::vector{event(Kind::modify, Detail::data, {w.top() / "f"}),
                            event(Kind::access, Detail::close_write, {w.top() / "f"})};
       }},
      {"attributes changed", [](const Watched& w) { write_file(w.top() / "f", "x"); },
       [](const Watched& w) { must(::chmod((w.top() / "f").c_str(), 0600), "chmod"); },
       [](const Watched& w) { return std::vector{event(Kind::modify, Detail::metadata, {w.top() / "f"})}; }},
      {"moved out", [](const Watched& w) { write_file(w.top() / "f", "x"); },
       [](const Watched& w) { fs::rename(w.top() / "f", w.outside() / "f"); },
       [](const Watched& w) { return std::vector{event(Kind::modify, Detail::rename_from, {w.top() / "f"})}; }},
      {"moved in", [](const Watched& w) { write_file(w.outside() / "f", "x"); },
       [](const Watched& w) { fs::rename(w.outside() / "f", w.top() / "f"); },
       [](const Watched& w) { return std::vector{event(Kind::modify, Detail::rename_to, {w.top() / "f"})}; }},
      {"renamed inside", [](const Watched& w) { write_file(w.top() / "f.jpg", "x"); },
       [](const Watched& w) { fs::rename(w.top() / "f.jpg", w.top() / "g.jpg"); },
       [](const Watched& w) {
         const auto from = w.top() / "f.jpg", to = w.top() / "g.jpg";
         return std::vector{event(Kind::modify, Detail::rename_from, {from}),
                            event(Kind::modify, Detail::rename_to, {to}),
                            event(Kind::modify, Detail::rename_both, {from, to})};
       }},
      {"renamed from a subfolder to the top",
       [](const Watched& w) {
         fs::create_directories(w.top() / "sub");
         write_file(w.top() / "sub" / "f", "x");
       },
       [](const Watched& w) { fs::rename(w.top() / "sub" / "f", w.top() / "g"); },
       [](const Watched& w) {
         const auto from = w.top() / "sub" / "f", to = w.top() / "g";
         return std::vector{event(Kind::modify, Detail::rename_from, {from}),
                            event(Kind::modify, Detail::rename_to, {to}),
                            event(Kind::modify, Detail::rename_both, {from, to})};
       }},
      {"file deleted", [](const Watched& w) { write_file(w.top() / "f", "x"); },
       [](const Watched& w) { fs::remove(w.top() / "f"); },
       [](const Watched& w) { return std::vector{event(Kind::remove, Detail::file, {w.top() / "f"})}; }},
      {"folder deleted", [](const Watched& w) { fs::create_directories(w.top() / "d"); },
       [](const Watched& w) { fs::remove(w.top() / "d"); },
       [](const Watched& w) { return std::vector{event(Kind::remove, Detail::folder, {w.top() / "d"})}; }},
      {"opened and closed without writing", [](const Watched& w) { write_file(w.top() / "f", "x"); },
       [](const Watched& w) {
         std::ifstream in(w.top() / "f");
         std::string content;
         in >> content;
       },
       [](const Watched&) { return std::vector<WatchEvent>{}; }},
  };
  // Each row gets a fresh tree and watcher; `before` runs before start, so the changes it makes
  // are never reported.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    Watched w;
    if (row.before) row.before(w);
    w.start();
    ASSERT_TRUE(w.watch(w.top()));
    row.change(w);
    EXPECT_EQ(without_cookies(w.settle()), row.expected(w));
    EXPECT_TRUE(w.errors().empty());
  }
}

TEST(FolderWatcher, RenameEventsShareTheMoveCookie) {
  Watched w;
  write_file(w.top() / "a", "x");
  w.start();
  ASSERT_TRUE(w.watch(w.top()));
  fs::rename(w.top() / "a", w.top() / "b");
  fs::rename(w.top() / "b", w.top() / "c");
  const auto events = w.settle();
  // Two renames yield two groups of three events; the first event of each group carries the cookie
  // and the other two must share it, while the two moves must have different cookies.
  ASSERT_EQ(events.size(), 6u);
  for (int move = 0; move < 2; ++move) {
    const auto cookie = events[3 * move].move_cookie;
    ASSERT_TRUE(cookie);
    EXPECT_EQ(events[3 * move + 1].move_cookie, cookie);
    EXPECT_EQ(events[3 * move + 2].move_cookie, cookie);
  }
  EXPECT_NE(events[0].move_cookie, events[3].move_cookie);
}

TEST(FolderWatcher, FoldersMadeOrMovedInLaterAreWatched) {
  Watched w;
  fs::create_directories(w.outside() / "tree" / "inner");
  w.start();
  ASSERT_TRUE(w.watch(w.top()));

  // Both a folder made here, with subfolders, and a whole tree moved in from outside must gain
  // watches on every level.
  fs::create_directories(w.top() / "a" / "b" / "c");
  fs::rename(w.outside() / "tree", w.top() / "tree");
  w.settle();  // the new folders' watches are in place once their events are handled
  write_file(w.top() / "a" / "b" / "c" / "x.jpg", "x");
  write_file(w.top() / "tree" / "inner" / "y.png", "x");
  const auto events = w.settle();
  EXPECT_NE(std::find(events.begin(), events.end(),
                      event(Kind::create, Detail::file, {w.top() / "a" / "b" / "c" / "x.jpg"})),
            events.end());
  EXPECT_NE(std::find(events.begin(), events.end(),
                      event(Kind::create, Detail::file, {w.top() / "tree" / "inner" / "y.png"})),
            events.end());
}

TEST(FolderWatcher, MovedFoldersAreWatchedUnderTheirNewPathOnly) {
  Watched w;
  fs::create_directories(w.top() / "d" / "inner");
  w.start();
  ASSERT_TRUE(w.watch(w.top()));

  // Renaming inside top must move the watches so that later events use the new path "e".
  fs::rename(w.top() / "d", w.top() / "e");
  w.settle();
  write_file(w.top() / "e" / "inner" / "f", "x");
  auto events = without_cookies(w.settle());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), event(Kind::create, Detail::file, {w.top() / "e" / "inner" / "f"}));

  // Once the folder leaves top, changes inside it must no longer be reported.
  fs::rename(w.top() / "e", w.outside() / "e");
  w.settle();
  write_file(w.outside() / "e" / "inner" / "g", "x");
  EXPECT_EQ(w.settle(), std::vector<WatchEvent>{});
}

TEST(FolderWatcher, TopFolderRemovedOrMoved) {
  {
    SCOPED_TRACE("removed");
    Watched w;
    w.start();
    ASSERT_TRUE(w.watch(w.top()));
    fs::remove(w.top());
    const auto expected = event(Kind::remove, Detail::folder, {w.top()});
    // Waits for this exact event rather than settling, and expects it to be the only event
    // reported before it.
    EXPECT_EQ(w.wait_for([&](const WatchEvent& e) { return e == expected; }), std::vector{expected});
  }
  {
    SCOPED_TRACE("moved");
    Watched w;
    w.start();
    ASSERT_TRUE(w.watch(w.top()));
    fs::rename(w.top(), w.root() / "elsewhere");
    // Moving the top folder itself is reported once, as a rename away from its old path.
    EXPECT_EQ(w.settle(), std::vector{event(Kind::modify, Detail::rename_from, {w.top()})});
  }
}

TEST(FolderWatcher, WatchOnAFileReportsItUnderItsOwnPath) {
  Watched w;
  const auto clip = w.top() / "clip.mp4";
  write_file(clip, "x");
  w.start();
  // Watching a single file reports its data change, its close and its move away, each under the
  // file's own path.
  ASSERT_TRUE(w.watch(clip));
  write_file(clip, "more", O_WRONLY | O_APPEND);
  fs::rename(clip, w.outside() / "clip.mp4");
  EXPECT_EQ(w.settle(), (std::vector{event(Kind::modify, Detail::data, {clip}),
                                     event(Kind::access, Detail::close_write, {clip}),
                                     event(Kind::modify, Detail::rename_from, {clip})}));
}

TEST(FolderWatcher, NonRecursiveWatchIgnoresSubfolders) {
  Watched w;
  fs::create_directories(w.top() / "sub");
  w.start();
  ASSERT_TRUE(w.watch(w.top(), WatchMode::non_recursive));
  write_file(w.top() / "sub" / "f", "x");
  must(::mkdir((w.top() / "new").c_str(), 0755), "mkdir");
  w.settle();
  write_file(w.top() / "new" / "g", "x");
  EXPECT_EQ(w.settle(), std::vector<WatchEvent>{});
}

TEST(FolderWatcher, FollowsLinksToFoldersAndSurvivesLinkCycles) {
  Watched w;
  fs::create_directories(w.top() / "sub");
  // "linked" leads outside the tree, while "loop" and "up" lead back into it; the watch must
  // succeed despite the cycles, and a file made outside is reported under the link's path.
  fs::create_symlink(w.outside(), w.top() / "linked");
  fs::create_symlink(w.top(), w.top() / "sub" / "loop");
  fs::create_symlink("..", w.top() / "sub" / "up");
  w.start();
  ASSERT_TRUE(w.watch(w.top()));
  write_file(w.outside() / "f.jpg", "x");
  write_file(w.top() / "sub" / "g.jpg", "x");
  const auto events = w.settle();
  // Three events per new file, so six in all, and each file's create comes first in its group.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0], event(Kind::create, Detail::file, {w.top() / "linked" / "f.jpg"}));
  EXPECT_EQ(events[3], event(Kind::create, Detail::file, {w.top() / "sub" / "g.jpg"}));
}

TEST(FolderWatcher, RelativeAndEmptyPathsAreTakenAgainstTheWorkingFolder) {
  const fs::path previous = fs::current_path();
  // A relative path is tried from the root and an empty path from top itself; reported paths are
  // absolute, built from the working folder at the time of the watch, which is restored before the
  // file is written.
  for (const fs::path& relative : {fs::path("top"), fs::path()}) {
    SCOPED_TRACE(relative);
    Watched w;
    fs::current_path(relative.empty() ? w.top() : w.root());
    const fs::path cwd = fs::current_path();
    w.start();
    ASSERT_TRUE(w.watch(relative));
    fs::current_path(previous);
    write_file(w.top() / "f", "x");
    const auto events = w.settle();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), event(Kind::create, Detail::file, {cwd / relative / "f"}));
  }
}

TEST(FolderWatcher, QueueOverflowIsReportedWithTheRescanFlag) {
  Watched w;
  write_file(w.top() / "a", "x");
  write_file(w.top() / "b", "x");
  // The kernel's queue limit is read from /proc; the value given here stays if the file cannot be
  // read.
  long queue_limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;

  // The handler holds the thread on the first event until the flood is in the kernel's queue.
  std::mutex mutex;
  std::condition_variable released_signal;
  bool released = false;
  // Every event waits until `released` is set, so the watcher's thread stops reading and the
  // kernel's queue fills while the changes below are made.
  w.start([&] {
    std::unique_lock lock(mutex);
    released_signal.wait(lock, [&] { return released; });
  });
  ASSERT_TRUE(w.watch(w.top()));
  // Alternating files, so that the kernel cannot merge neighbouring events.
  for (long i = 0; i < 2 * queue_limit + 8192; ++i)
    ::chmod((w.top() / (i % 2 ? "a" : "b")).c_str(), i % 4 < 2 ? 0600 : 0644);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  released_signal.notify_all();
  // An overflow is a default event with only the rescan flag set, and it must be the last event
  // returned.
  WatchEvent overflow;
  overflow.rescan = true;
  const auto events = w.wait_for([&](const WatchEvent& e) { return e.rescan; });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), overflow);
}

// Drops the capabilities that let root read any folder, on this thread and the threads it starts.
class WithoutReadOverride {
 public:
  // Version 3 of the capability interface uses two data structures; only the first holds these two
  // bits, so only its effective set is reduced. Capabilities belong to each thread, so threads
  // started while they are dropped inherit the reduced set.
  WithoutReadOverride() {
    header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
    ok_ = ::syscall(SYS_capget, &header_, saved_) == 0;
    if (!ok_) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ok_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  // Restores the saved set on this thread, and only when the drop succeeded.
  ~WithoutReadOverride() {
    if (ok_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_;
  __user_cap_data_struct saved_[2] = {};
  bool ok_ = false;
};

TEST(FolderWatcher, FailuresToWatch) {
  {
    SCOPED_TRACE("missing path");
    Watched w;
    w.start();
    const auto result = w.watch(w.top() / "missing");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
  }
  {
    SCOPED_TRACE("NUL byte in the path");
    Watched w;
    w.start();
    // The 11 bytes after the path start with a NUL, built with an explicit length so the NUL stays
    // in the string.
    const auto result = w.watch(w.top().native() + std::string("\0/elsewhere", 11));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "file name contained an unexpected NUL byte");
  }
  {
    SCOPED_TRACE("unreadable subfolder");
    Watched w;
    fs::create_directories(w.top() / "locked");
    must(::chmod((w.top() / "locked").c_str(), 0), "chmod");
    {
      // Skips when the folder is still readable, e.g. when the capabilities could not be dropped;
      // the watcher is started inside this scope so its thread keeps the reduced set after the
      // test thread gets its own back.
      WithoutReadOverride unprivileged;
      if (::faccessat(AT_FDCWD, (w.top() / "locked").c_str(), R_OK, AT_EACCESS) == 0)
        GTEST_SKIP() << "cannot drop read access";
      w.start();
    }
    const auto result = w.watch(w.top());
    // Read access is restored before the assertions, so an early return still leaves a tree that
    // can be removed.
    must(::chmod((w.top() / "locked").c_str(), 0755), "chmod");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              fmt::format("Permission denied (os error 13) about [\"{}\"]", (w.top() / "locked").native()));
    // The watches that the failed request had added are gone again.
    write_file(w.top() / "f", "x");
    EXPECT_EQ(w.settle(), std::vector<WatchEvent>{});
  }
}

TEST(FolderWatcher, ErrorTexts) {
  struct Row {
    int error_number;
    std::vector<fs::path> paths;
    std::string text;
  };
  // Rows cover the special text for the watch limit, with and without paths, several paths in one
  // list, a quote and a backslash escaped, and bytes that are not UTF-8 written as escapes.
  const Row rows[] = {
      {ENOSPC, {"/a"}, "OS file watch limit reached. about [\"/a\"]"},
      {ENOSPC, {}, "OS file watch limit reached."},
      {EACCES, {"/a", "/b"}, "Permission denied (os error 13) about [\"/a\", \"/b\"]"},
      {ENOENT, {"/q\"uote\\d"}, "No such file or directory (os error 2) about [\"/q\\\"uote\\\\d\"]"},
      {EACCES, {"/\xff\xc3\xa9\n"}, "Permission denied (os error 13) about [\"/\\xFF\xc3\xa9\\n\"]"},
  };
  for (const auto& row : rows) EXPECT_EQ(base::watch_error_text(row.error_number, row.paths), row.text);
}

TEST(FolderWatcher, CreationFailsWhenNoDescriptorIsLeft) {
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = 0;
  // A soft limit of 0 makes every new descriptor fail; the old limit is restored before the
  // assertions, so a failure does not leave the process without descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  auto created = base::create_folder_watcher([](const base::Result<WatchEvent>&) {});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, "Too many open files (os error 24)");
}

// Counts the entries of a folder; under /proc/self, task has one per thread and fd one per open
// descriptor.
std::size_t entries_in(const char* folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Runs in a fresh child process, so that no other test's watcher thread is still winding down.
std::string start_and_stop_watchers() {
  test_support::TempDir temp;
  fs::create_directories(temp.path() / "a" / "b");
  const std::size_t threads_before = entries_in("/proc/self/task");
  const std::size_t descriptors_before = entries_in("/proc/self/fd");

  // Each handler holds a copy of `token`; once the local copy is reset, the weak_ptr expires only
  // when every handler has been destroyed.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watched_token = token;
  std::vector<base::FolderWatcher> watchers;
  for (int i = 0; i < 40; ++i) {
    auto created = base::create_folder_watcher([token](const base::Result<WatchEvent>&) {});
    if (!created) return created.error().message;
    if (auto watched = base::watch_folder(*created, temp.path(), WatchMode::recursive); !watched)
      return watched.error().message;
    watchers.push_back(std::move(*created));
  }
  token.reset();
  // Each watcher must have started exactly one thread.
  if (entries_in("/proc/self/task") != threads_before + 40) return "the watchers' threads did not start";
  // Stopping only asks each thread to end; the loop below waits for the threads, and for the
  // handlers to be released, until the deadline.
  for (auto& watcher : watchers) base::stop_folder_watcher(std::move(watcher));
  watchers.clear();

  // The threads end on their own; wait for them, bounded.
  const auto deadline = std::chrono::steady_clock::now() + test_support::DEFAULT_WAIT;
  while ((entries_in("/proc/self/task") > threads_before || !watched_token.expired()) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Empty when threads, handlers and descriptors all match the state before; otherwise it
  // describes each mismatch.
  std::string faults;
  if (entries_in("/proc/self/task") != threads_before)
    faults += fmt::format("threads: {} after, {} before; ", entries_in("/proc/self/task"), threads_before);
  if (!watched_token.expired()) faults += "a handler was not released; ";
  if (entries_in("/proc/self/fd") != descriptors_before)
    faults += fmt::format("descriptors: {} after, {} before", entries_in("/proc/self/fd"), descriptors_before);
  return faults;
}

TEST(FolderWatcher, StoppedWatchersLeaveNoThreadDescriptorOrHandler) {
  // The threadsafe style runs the child as a fresh start of the test program, so no thread from
  // another test is present; _Exit skips destructors and exit handlers, so the exit code reflects
  // only the faults, which stderr shows on failure.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string faults = start_and_stop_watchers();
        std::fprintf(stderr, "%s", faults.c_str());
        std::_Exit(faults.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

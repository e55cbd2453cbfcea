// watch_folder on a tree of 10,000 folders: the time until every watch is in place, against
// `find DIR -type d` over the same tree in the same run (both with a warm cache).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "base/folder_watcher.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int RUNS = 7;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double time_watch(const fs::path& tree) {
  auto watcher = base::create_folder_watcher([](const base::Result<base::WatchEvent>&) {});
  if (!watcher) base::fatal(watcher.error().message);
  const auto start = Clock::now();
  if (auto watched = base::watch_folder(*watcher, tree, base::WatchMode::recursive); !watched)
    base::fatal(watched.error().message);
  return seconds_since(start);
}

double time_find(const fs::path& tree) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string folder = tree.native();
  char* argv[] = {const_cast<char*>("find"), const_cast<char*>(folder.c_str()), const_cast<char*>("-type"),
                  const_cast<char*>("d"), nullptr};
  const auto start = Clock::now();
  pid_t child;
  if (posix_spawnp(&child, "find", &actions, nullptr, argv, environ) != 0) base::fatal("cannot start find");
  int status = 0;
  waitpid(child, &status, 0);
  const double elapsed = seconds_since(start);
  posix_spawn_file_actions_destroy(&actions);
  return elapsed;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  test_support::TempDir temp;
  const fs::path tree = temp.path() / "tree";
  // 100 folders of 99 subfolders each: 10,000 folders below the top.
  for (int outer = 0; outer < 100; ++outer)
    for (int inner = 0; inner < 99; ++inner)
      fs::create_directories(tree / fmt::format("album-{:03}", outer) / fmt::format("day-{:02}", inner));

  time_watch(tree);
  time_find(tree);
  std::vector<double> watch, find;
  for (int run = 0; run < RUNS; ++run) {
    watch.push_back(time_watch(tree));
    find.push_back(time_find(tree));
  }
  const double watch_median = median(watch), find_median = median(find);
  fmt::print("watch_folder, 10000 folders: median {:.1f} ms over {} runs\n", watch_median * 1e3, RUNS);
  fmt::print("find -type d, same tree:     median {:.1f} ms over {} runs\n", find_median * 1e3, RUNS);
  fmt::print("ratio watch_folder / find:   {:.2f}\n", watch_median / find_median);
}

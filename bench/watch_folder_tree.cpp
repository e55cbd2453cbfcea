// watch_folder on a tree of 10,000 folders: the time until every watch is in place, against
// `find DIR -type d` over the same tree in the same run (both with a warm cache). Then the page command
// that starts a watch (cmd_start_backup_watch), from its dispatch to its answer on the main loop, with
// the longest main-loop stall meanwhile (a 1 ms timer's largest gap); a walk on the main loop itself
// would stall it for the whole watch_folder time.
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
#include "bench/stall_meter.hpp"
#include "pane/core/builder.hpp"
#include "pane/core/testing.hpp"
#include "src/commands/backup_state.hpp"
#include "src/commands/dispatch.hpp"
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

struct CommandRun {
  double ms = 0;
  double stall_ms = 0;
};

// One watch command as the page sends it, answered through the main loop.
CommandRun time_command(const pane::ApplicationHandle& app, const std::string& command, nlohmann::json body,
                        bench::StallMeter& meter) {
  bool answered = false;
  pane::CommandCall call;
  call.command = command;
  call.body = std::move(body);
  call.app = app;
  call.window_label = "main";
  call.webview_label = "main";
  call.responder = pane::Responder([&answered, command](std::variant<pane::Answer, pane::CommandError> outcome) {
    if (const auto* error = std::get_if<pane::CommandError>(&outcome)) base::fatal(command + ": " + error->message);
    answered = true;
  });
  meter.reset();
  const auto start = Clock::now();
  if (!ombrelta::dispatch_command(call)) base::fatal(command + " was not dispatched");
  while (!answered) g_main_context_iteration(nullptr, TRUE);
  return {seconds_since(start) * 1e3, meter.longest_ms()};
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

  pane::AppBuilder builder = pane::new_app_builder();
  pane::manage_state(builder, std::make_shared<ombrelta::BackupState>());
  const pane::ApplicationHandle app = pane::testing::make_detached_app(std::move(builder));
  bench::StallMeter meter;
  std::vector<double> command, stall;
  for (int run = 0; run < RUNS; ++run) {
    const auto started = time_command(app, "cmd_start_backup_watch", {{"folder", tree.native()}}, meter);
    command.push_back(started.ms);
    stall.push_back(started.stall_ms);
  }
  time_command(app, "cmd_stop_backup_watch", nlohmann::json::object(), meter);
  fmt::print("cmd_start_backup_watch, same tree: dispatch to answer median {:.1f} ms; longest main-loop stall "
             "median {:.1f} ms, worst {:.1f} ms (goal <= 16)\n",
             median(command), median(stall), *std::max_element(stall.begin(), stall.end()));
}

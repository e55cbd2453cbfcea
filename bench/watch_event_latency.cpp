// Backup watch event latency: from a file's creation to the page's "ombrelta://backup/new-file" event,
// median and 99th percentile over 1,000 files, in the program's own configuration (a bench page at
// pane://localhost/ starts the watch with cmd_start_backup_watch and listens to the event).
//
// Files are made one at a time, the next once the page has reported the last, so no event waits behind
// another. Each file gives two times: when the watcher's handler emitted the event (a native listener,
// on the watcher's thread), and when the page listener's report of it reached the native side. The
// page's own clock is no help here (performance.now() has a resolution of 1 ms in WebKit), so the time
// to the page listener is that report less half a bridge round trip, measured in the same run as the
// mean of 1,000 calls.
//
//   bench_watch_event_latency [files]     default 1000; needs DISPLAY. The measuring side runs in a child
//                                         process with a home of its own.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "assets/embedded.hpp"
#include "config/context.hpp"
#include "pane/core/builder.hpp"
#include "src/commands/backup_events.hpp"
#include "src/commands/backup_state.hpp"
#include "src/commands/dispatch.hpp"
#include "tests/support/program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

constexpr int WARM_UP = 20;  // first events, not counted: the page's code is still being compiled

double realtime_ms() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Sample {
  double created = 0, emitted = 0, reported = 0;
};

struct Run {
  int files = 1000;
  std::filesystem::path folder;
  std::mutex mutex;  // samples[i].emitted is written on the watcher's thread
  std::vector<Sample> samples;
  int next = 0;
  double round_trip_ms = 0;  // of a bridge call from the page, answer included
} run;

std::filesystem::path file_path(int index) { return run.folder / fmt::format("f{:05}.jpg", index); }

// The index in a reported path, or -1.
int index_of(const std::string& path) {
  const auto name = std::filesystem::path(path).filename().string();
  if (name.size() != 10 || name[0] != 'f') return -1;
  return std::atoi(name.c_str() + 1);
}

void create_next() {
  if (run.next >= static_cast<int>(run.samples.size())) return;
  const int index = run.next++;
  const auto path = file_path(index);
  {
    std::lock_guard lock(run.mutex);
    run.samples[index].created = realtime_ms();
  }
  // An empty file: its creation is its one event that passes the handler.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

[[noreturn]] void leave(int code) {
  std::fflush(stdout);
  _exit(code);
}

struct Figures {
  double median = 0, p99 = 0, max = 0;
};

Figures figures(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  const auto p99 = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n))) - 1;
  return {n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2, values[p99], values.back()};
}

[[noreturn]] void finish() {
  std::vector<double> to_handler, to_page, to_report;
  std::lock_guard lock(run.mutex);
  for (std::size_t i = WARM_UP; i < run.samples.size(); ++i) {
    const auto& s = run.samples[i];
    to_handler.push_back(s.emitted - s.created);
    to_report.push_back(s.reported - s.created);
    to_page.push_back(to_report.back() - run.round_trip_ms / 2);
  }
  std::printf("backup watch event latency from a file's creation, %zu files one at a time (%d more not counted)\n",
              to_page.size(), WARM_UP);
  std::printf("  %-40s %9s %9s %9s\n", "", "median", "p99", "max");
  auto row = [](const char* what, const std::vector<double>& values) {
    const auto f = figures(values);
    std::printf("  %-40s %6.3f ms %6.3f ms %6.3f ms\n", what, f.median, f.p99, f.max);
  };
  row("to the watcher's handler (native)", to_handler);
  row("to the page's listener (estimated)", to_page);
  row("to the listener's report, back in native", to_report);
  std::printf("  a bridge round trip from the page: %.3f ms (mean of 1,000)\n", run.round_trip_ms);
  leave(0);
}

bool bench_dispatch(pane::CommandCall& call) {
  if (call.command == "bench_ready") {
    call.responder.resolve(nullptr);
    create_next();
    return true;
  }
  if (call.command == "bench_arrived") {
    const double reported = realtime_ms();
    const auto& body = std::get<nlohmann::json>(call.body);
    const int index = index_of(body.value("path", ""));
    call.responder.resolve(nullptr);
    if (index < 0 || index >= static_cast<int>(run.samples.size())) return true;
    {
      std::lock_guard lock(run.mutex);
      run.samples[index].reported = reported;
    }
    if (index + 1 == static_cast<int>(run.samples.size())) finish();
    create_next();
    return true;
  }
  if (call.command == "bench_ping") {
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.command == "bench_round_trip") {
    run.round_trip_ms = std::get<nlohmann::json>(call.body).value("ms", 0.0);
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.command == "bench_failed") {
    std::fprintf(stderr, "the bench page failed: %s\n", std::get<nlohmann::json>(call.body).dump().c_str());
    leave(1);
  }
  return ombrelta::dispatch_command(call);
}

std::string bench_page() {
  return fmt::format(R"(<!doctype html><html><body><script>
const pane = window.__PANE__;
async function run() {{
  const t0 = performance.now();
  for (let i = 0; i < 1000; i++) await pane.core.invoke('bench_ping');
  await pane.core.invoke('bench_round_trip', {{ms: (performance.now() - t0) / 1000}});
  await pane.event.listen('{}', (e) => {{ pane.core.invoke('bench_arrived', {{path: e.payload[0]}}); }});
  await pane.core.invoke('cmd_start_backup_watch', {{folder: {}}});
  await pane.core.invoke('bench_ready');
}}
setTimeout(() => run().catch((e) => pane.core.invoke('bench_failed', {{error: String(e)}})), 200);
</script></body></html>)",
                     ombrelta::BACKUP_NEW_FILE_EVENT, nlohmann::json(run.folder.string()).dump());
}

// The bench side, in a child process: its webview helpers are its process group's, ended with it.
int run_side(const char* folder, int files) {
  run.folder = folder;
  run.files = files;
  run.samples.resize(static_cast<std::size_t>(run.files + WARM_UP));
  pane::AppBuilder builder = pane::new_app_builder();
  pane::manage_state(builder, std::make_shared<ombrelta::BackupState>());
  pane::set_command_dispatcher(builder, bench_dispatch);
  pane::set_setup_hook(builder, [](pane::App& app) -> base::Result<void> {
    // Called on the watcher's thread as the handler emits, before the page hears of it.
    (void)app.handle().listen_event(ombrelta::BACKUP_NEW_FILE_EVENT, [](const pane::Event& event) {
      const double emitted = realtime_ms();
      const auto paths = nlohmann::json::parse(event.payload, nullptr, false);
      if (!paths.is_array() || paths.empty() || !paths[0].is_string()) return;
      const int index = index_of(paths[0].get<std::string>());
      std::lock_guard lock(run.mutex);
      if (index >= 0 && index < static_cast<int>(run.samples.size()) && run.samples[index].emitted == 0)
        run.samples[index].emitted = emitted;
    });
    g_timeout_add_seconds(120, [](gpointer) -> gboolean {
      std::fprintf(stderr, "the page reported %d of %zu files in time\n", run.next, run.samples.size());
      leave(1);
    }, nullptr);
    auto window = app.handle().get_webview_window("main");
    static const std::string page = bench_page();
    webkit_web_view_load_html(window->webview, page.c_str(), "pane://localhost/");
    return {};
  });
  pane::GeneratedContext context = ombrelta::config::fill_generated_context(ombrelta::assets::make_asset_table());
  // The bench's own commands are granted as cmd_target_url is granted.
  for (const char* command : {"bench_ping", "bench_round_trip", "bench_ready", "bench_arrived", "bench_failed"})
    context.access.grant.allowed[command] = context.access.grant.allowed["cmd_target_url"];
  base::Error error = pane::build_and_run_app(std::move(builder), std::move(context));
  std::fprintf(stderr, "%s\n", error.message.c_str());
  leave(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "side") return run_side(argv[2], std::max(1, std::atoi(argv[3])));
  const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  test_support::TempDir scratch;
  const auto folder = scratch.path() / "watched";
  std::filesystem::create_directories(folder);
  // The webview keeps its data in a home of the bench's own, never the user's.
  test_support::ChildOptions options{self, {"side", folder.string(), std::to_string(files)},
                                     test_support::isolated_home(scratch.path()), {}};
  test_support::ChildProcess side(options);
  const auto status = side.wait_exit(std::chrono::minutes(3));
  side.wait_for_end_of_output(std::chrono::seconds(5));
  std::fputs(side.standard_output().c_str(), stdout);
  if (!status || !status->success()) {
    std::fprintf(stderr, "the bench side failed (%s):\n%s\n", status ? describe(*status).c_str() : "timed out",
                 side.standard_error().c_str());
    return 1;
  }
  return 0;
}

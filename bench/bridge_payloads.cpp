// Memory that one large call costs: a 100 MiB string argument (cmd_read_dropped_file with that path, which
// answers the read error naming it) and a 100 MiB event payload that the page emits (event.emit) to its own
// listener, three times. Printed: the program's peak above its resident memory before each call (VmHWM, reset
// between calls), and the web process's resident memory after each event.
//
//   bench_bridge_payloads [MiB]     default 100; needs DISPLAY
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "assets/embedded.hpp"
#include "bench/web_process.hpp"
#include "config/context.hpp"
#include "pane/core/builder.hpp"
#include "src/commands/backup_state.hpp"
#include "src/commands/dispatch.hpp"

namespace {

long status_kb(pid_t pid, const char* field) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return -1;
}

long resident_before_kb = 0;

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  resident_before_kb = status_kb(getpid(), "VmRSS");
}

// The page marks each phase's end; the native side prints that phase's figures and resets the peak.
bool bench_dispatch(pane::CommandCall& call) {
  if (call.command != "bench_mark") return ombrelta::dispatch_command(call);
  const auto& body = std::get<nlohmann::json>(call.body);
  const std::string phase = body.value("phase", "");
  if (phase == "start") {
    std::printf("web process before: %.1f MiB\n", status_kb(bench::web_process(), "VmRSS") / 1024.0);
  } else if (phase == "done") {
    std::fflush(stdout);
    _exit(0);
  } else {
    std::printf("%-28s program peak +%7.1f MiB   web process %7.1f MiB   (%s)\n", phase.c_str(),
                (status_kb(getpid(), "VmHWM") - resident_before_kb) / 1024.0,
                status_kb(bench::web_process(), "VmRSS") / 1024.0, body.value("note", "").c_str());
  }
  std::fflush(stdout);
  reset_peak();
  call.responder.resolve(nullptr);
  return true;
}

int mebibytes = 100;

base::Result<void> setup(pane::App& app) {
  auto window = app.handle().get_webview_window("main");
  static const std::string page = fmt::format(R"(<!doctype html><html><body><script>
const invoke = (cmd, args) => window.__PANE__.core.invoke(cmd, args);
const mark = (phase, note) => invoke('bench_mark', {{phase, note: String(note)}});
async function run() {{
  await new Promise((go) => setTimeout(go, 300));
  await mark('start');
  let big = 'x'.repeat({} * 1024 * 1024);
  const refused = await invoke('cmd_read_dropped_file', {{path: big}}).catch((e) => e);
  await mark('100 MiB string argument', 'answer of ' + refused.length + ' characters');
  let received = null;
  await window.__PANE__.event.listen('bench/big', (e) => {{ received(e.payload.length); }});
  for (let i = 1; i <= 3; i++) {{
    const got = new Promise((go) => {{ received = go; }});
    await window.__PANE__.event.emit('bench/big', big);
    const length = await got;
    await mark('100 MiB event ' + i, 'delivered ' + length + ' characters');
  }}
  big = null;
  await new Promise((go) => setTimeout(go, 3000));
  await mark('3 s later', 'the page holds nothing');
  await mark('done');
}}
run().catch((e) => mark('failed', e));
</script></body></html>)", mebibytes);
  webkit_web_view_load_html(window->webview, page.c_str(), "pane://localhost/");
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) mebibytes = std::atoi(argv[1]);
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs DISPLAY\n");
    return 1;
  }
  pane::AppBuilder builder = pane::new_app_builder();
  pane::manage_state(builder, std::make_shared<ombrelta::BackupState>());
  pane::set_command_dispatcher(builder, bench_dispatch);
  pane::set_setup_hook(builder, setup);
  pane::GeneratedContext context = ombrelta::config::fill_generated_context(ombrelta::assets::make_asset_table());
  // The marks are the bench's own command, and its page may emit and listen as the service page may.
  auto& allowed = context.access.grant.allowed;
  allowed["bench_mark"] = allowed["cmd_target_url"];
  for (const char* key : {"cmd_read_dropped_file", "plugin:event|emit", "plugin:event|listen"})
    allowed[key] = allowed["cmd_target_url"];
  reset_peak();
  base::Error error = pane::build_and_run_app(std::move(builder), std::move(context));
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return 1;
}

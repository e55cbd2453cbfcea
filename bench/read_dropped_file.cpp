// cmd_read_dropped_file of a large file, from the page's call to the resolved promise holding the whole
// Base64 text (its length checked in the page), against the raw WebKit channel the bridge is built on
// answering a string of the same length and content (a script message handler with a reply built with
// jsc_value_new_string_from_bytes). Both sides in one run, each in a child process of its own; each
// also gives its peak memory (VmHWM after the first call, against the RSS before it) and the longest
// stall of its main loop (a 1 ms timer's largest gap while the calls run), with the main thread's own
// CPU time in that gap and the most it used in any one gap: on a loaded machine a long gap may be the
// thread waiting for a processor, not work. The command alone, without a page, is timed in the bench's
// own process for comparison.
//
//   bench_read_dropped_file [MiB [calls]]     defaults 100 and 3; needs DISPLAY
//   bench_read_dropped_file raw|pane FILE CALLS   one side, printing its figures as key=value
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "assets/embedded.hpp"
#include "base/base64.hpp"
#include "bench/side_runner.hpp"
#include "config/context.hpp"
#include "pane/core/builder.hpp"
#include "src/commands/backup_state.hpp"
#include "src/commands/commands.hpp"
#include "src/commands/dispatch.hpp"
#include "tests/support/program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using bench::Clock;
using bench::median;
using bench::ms_between;
using bench::numbers;

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.starts_with(prefix)) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return -1;
}

// ---- what both sides share: the page, the stall meter, the report ----

struct Side {
  std::size_t text_length = 0;
  int calls = 0;
  bool armed = false;
  Clock::time_point last_tick;
  double longest_gap_ms = 0;
  double cpu_at_tick_ms = 0;
  double longest_gap_cpu_ms = 0;  // the main thread's CPU time in the longest gap
  double busiest_gap_cpu_ms = 0;  // the most CPU time it used in any one gap
  long rss_before_kb = 0;
  long first_hwm_kb = 0;  // after the first call
  std::vector<double> handler_ms;  // native time inside the handler, answer included
} side;

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

gboolean tick(gpointer) {
  const auto now = Clock::now();
  const double cpu = thread_cpu_ms();
  if (side.armed) {
    const double gap = ms_between(side.last_tick, now), used = cpu - side.cpu_at_tick_ms;
    if (gap > side.longest_gap_ms) side.longest_gap_ms = gap, side.longest_gap_cpu_ms = used;
    side.busiest_gap_cpu_ms = std::max(side.busiest_gap_cpu_ms, used);
  }
  side.last_tick = now;
  side.cpu_at_tick_ms = cpu;
  return G_SOURCE_CONTINUE;
}

// Before each call. The first call's peak is read before the second: the channel's garbage of earlier
// calls stays until the script engine collects it, which it does only every few calls.
void mark(int call) {
  if (call == 0) {
    side.rss_before_kb = status_kb("VmRSS");
    side.last_tick = Clock::now();
    side.cpu_at_tick_ms = thread_cpu_ms();
    side.longest_gap_ms = side.longest_gap_cpu_ms = side.busiest_gap_cpu_ms = 0;
    side.armed = true;
  } else if (call == 1) {
    side.first_hwm_kb = status_kb("VmHWM");
  }
}

[[noreturn]] void finish(const std::string& page_figures) {
  side.armed = false;
  std::string handler;
  for (double ms : side.handler_ms) handler += fmt::format("{}{:.1f}", handler.empty() ? "" : ",", ms);
  const long hwm = status_kb("VmHWM");
  std::printf("calls=%s handler=%s gap=%.1f gap_cpu=%.1f busiest_cpu=%.1f first_hwm=%ld hwm=%ld rss_before=%ld\n",
              page_figures.c_str(), handler.c_str(), side.longest_gap_ms, side.longest_gap_cpu_ms,
              side.busiest_gap_cpu_ms, side.first_hwm_kb ? side.first_hwm_kb : hwm, hwm, side.rss_before_kb);
  std::fflush(stdout);
  _exit(0);
}

// `call()` returns a promise of the text; `mark()` and `report(t)` reach the bench's native side.
std::string bench_page(const std::string& functions) {
  return fmt::format(R"(<!doctype html><html><body><script>
{}
async function run() {{
  const times = [];
  for (let i = 0; i < {}; i++) {{
    await mark(i);
    const t0 = performance.now();
    const text = await call();
    const t1 = performance.now();
    if (typeof text !== 'string' || text.length !== {}) {{
      report('bad:' + (typeof text === 'string' ? text.length : typeof text));
      return;
    }}
    times.push((t1 - t0).toFixed(1));
  }}
  report(times.join(','));
}}
setTimeout(() => run().catch((e) => report('bad:' + String(e))), 200);
</script></body></html>)",
                     functions, side.calls, side.text_length);
}

void install_guard() {
  g_timeout_add(1, tick, nullptr);
  bench::exit_unless_reported_within(300);
}

// ---- raw: a bare webview with the same channel, answering a prepared text ----

std::string raw_text;

int run_raw(const char* file) {
  {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    raw_text = base::base64_encode(bytes.str());
  }
  side.text_length = raw_text.size();
  gtk_init(nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::raw",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer) -> gboolean {
                     gchar* text = jsc_value_to_string(value);
                     const std::string message = text;
                     g_free(text);
                     if (message.starts_with("report:")) finish(message.substr(7));
                     JSCContext* context = jsc_value_get_context(value);
                     if (message.starts_with("mark:")) {
                       mark(std::atoi(message.c_str() + 5));
                       JSCValue* answer = jsc_value_new_null(context);
                       webkit_script_message_reply_return_value(reply, answer);
                       g_object_unref(answer);
                       return TRUE;
                     }
                     const auto start = Clock::now();
                     GBytes* bytes = g_bytes_new_static(raw_text.data(), raw_text.size());
                     JSCValue* answer = jsc_value_new_string_from_bytes(context, bytes);
                     g_bytes_unref(bytes);
                     webkit_script_message_reply_return_value(reply, answer);
                     g_object_unref(answer);
                     side.handler_ms.push_back(ms_between(start, Clock::now()));
                     return TRUE;
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "raw", nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  install_guard();
  std::string page = bench_page(
      "const call = () => window.webkit.messageHandlers.raw.postMessage('call');"
      "const mark = (i) => window.webkit.messageHandlers.raw.postMessage('mark:' + i);"
      "const report = (t) => window.webkit.messageHandlers.raw.postMessage('report:' + t);");
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "pane://localhost/");
  gtk_main();
  return 1;
}

// ---- pane: the program's own configuration, grant and dispatcher ----

std::string pane_file;

bool bench_dispatch(pane::CommandCall& call) {
  if (call.command == "bench_report") finish(std::get<nlohmann::json>(call.body).value("figures", "bad:"));
  if (call.command == "bench_mark") {
    mark(std::get<nlohmann::json>(call.body).value("call", 0));
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.command != "cmd_read_dropped_file") return ombrelta::dispatch_command(call);
  const auto start = Clock::now();
  const bool handled = ombrelta::dispatch_command(call);  // answers before it returns
  side.handler_ms.push_back(ms_between(start, Clock::now()));
  return handled;
}

int run_pane(const char* file) {
  pane_file = file;
  const auto size = std::filesystem::file_size(file);
  side.text_length = (size + 2) / 3 * 4;
  pane::AppBuilder builder = pane::new_app_builder();
  pane::manage_state(builder, std::make_shared<ombrelta::BackupState>());
  pane::set_command_dispatcher(builder, bench_dispatch);
  pane::set_setup_hook(builder, [](pane::App& app) -> base::Result<void> {
    auto window = app.handle().get_webview_window("main");
    install_guard();
    static const std::string page = bench_page(
        fmt::format("const call = () => window.__PANE__.core.invoke('cmd_read_dropped_file', {{path: {}}});"
                    "const mark = (i) => window.__PANE__.core.invoke('bench_mark', {{call: i}});"
                    "const report = (t) => window.__PANE__.core.invoke('bench_report', {{figures: t}});",
                    nlohmann::json(pane_file).dump()));
    webkit_web_view_load_html(window->webview, page.c_str(), "pane://localhost/");
    return {};
  });
  pane::GeneratedContext context = ombrelta::config::fill_generated_context(ombrelta::assets::make_asset_table());
  // The bench's own commands are granted as cmd_target_url is granted.
  for (const char* command : {"bench_report", "bench_mark"})
    context.access.grant.allowed[command] = context.access.grant.allowed["cmd_target_url"];
  base::Error error = pane::build_and_run_app(std::move(builder), std::move(context));
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return 1;
}

// ---- the bench program ----

struct Figures {
  std::vector<double> calls, handler;
  double gap = 0, gap_cpu = 0, busiest_cpu = 0;
  long first_hwm_kb = 0, hwm_kb = 0, rss_before_kb = 0;
  bool ok = false;
};

// One side in a child process of its own, with its webview data in `home`.
Figures run_side(const char* name, const std::string& file, int calls, const std::filesystem::path& home) {
  Figures figures;
  auto found = bench::run_side({name, file, std::to_string(calls)}, home);
  if (!found) return figures;
  auto& fields = *found;
  figures.calls = numbers(fields["calls"]);
  figures.handler = numbers(fields["handler"]);
  figures.gap = std::strtod(fields["gap"].c_str(), nullptr);
  figures.gap_cpu = std::strtod(fields["gap_cpu"].c_str(), nullptr);
  figures.busiest_cpu = std::strtod(fields["busiest_cpu"].c_str(), nullptr);
  figures.first_hwm_kb = std::strtol(fields["first_hwm"].c_str(), nullptr, 10);
  figures.hwm_kb = std::strtol(fields["hwm"].c_str(), nullptr, 10);
  figures.rss_before_kb = std::strtol(fields["rss_before"].c_str(), nullptr, 10);
  figures.ok = !figures.calls.empty();
  return figures;
}

void write_file(const std::filesystem::path& path, std::size_t size) {
  std::vector<std::uint64_t> words((size + 7) / 8);
  std::mt19937_64 random(20240611);
  for (auto& word : words) word = random();
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(size));
}

// The command alone, answered into a string here: what it costs before the channel takes over. The
// peak is measured from a reset of the process's high-water mark.
struct Alone {
  double ms = 0;
  long peak_kb = 0;
};

Alone command_alone(const std::string& file, std::size_t text_length, int calls) {
  std::vector<double> times;
  long peak = 0;
  for (int i = 0; i < calls; ++i) {
    const long before = status_kb("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto start = Clock::now();
    const auto answer = ombrelta::read_dropped_file(file);
    std::size_t answered = 0;
    if (answer)
      if (const auto* text = std::get_if<pane::TextAnswer>(&*answer)) answered = text->text.size();
    if (answer)  // a pieced answer: every piece made in turn, as the page fetches them
      if (const auto* pieced = std::get_if<pane::PiecedAnswer>(&*answer))
        for (std::size_t piece = 0; piece < pieced->source->pieces(); ++piece)
          answered += pieced->source->piece(piece).value_or("").size();
    times.push_back(ms_between(start, Clock::now()));
    peak = std::max(peak, status_kb("VmHWM") - before);
    if (answered != text_length) std::fprintf(stderr, "the command answered %zu characters\n", answered);
  }
  return {median(times), peak};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "raw") return side.calls = std::atoi(argv[3]), run_raw(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "pane") return side.calls = std::atoi(argv[3]), run_pane(argv[2]);
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const int calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::size_t size = mib << 20;

  test_support::TempDir folder;
  const auto file = folder.path() / "dropped.bin";
  write_file(file, size);
  const std::size_t text_length = (size + 2) / 3 * 4;

  // The sides keep their webview data in a home of their own, never the user's.
  const Figures raw = run_side("raw", file.string(), calls, folder.path());
  const Figures pane = run_side("pane", file.string(), calls, folder.path());
  if (!raw.ok || !pane.ok) {
    std::fprintf(stderr, "a side gave no figures (raw %s, pane %s)\n", raw.ok ? "ok" : "failed",
                 pane.ok ? "ok" : "failed");
    return 1;
  }
  const Alone alone = command_alone(file.string(), text_length, calls);

  const double raw_ms = median(raw.calls), pane_ms = median(pane.calls);
  const double file_mib = static_cast<double>(size) / (1 << 20);
  auto mib_of = [](long kb) { return static_cast<double>(kb) / 1024; };
  std::printf("cmd_read_dropped_file of %.0f MiB (%zu Base64 characters), median of %d calls per side\n", file_mib,
              text_length, calls);
  std::printf("  call to resolved promise:   pane %7.1f ms  raw %7.1f ms  ratio %.2f (goal <= 1.00)\n", pane_ms,
              raw_ms, pane_ms / raw_ms);
  std::printf("  native handler, answer in:  pane %7.1f ms  raw %7.1f ms  (the command alone: %.1f ms)\n",
              median(pane.handler), median(raw.handler), alone.ms);
  std::printf("  longest main-loop stall:    pane %7.1f ms  raw %7.1f ms  (goal <= 16 ms)\n", pane.gap, raw.gap);
  std::printf("    the main thread's CPU in it: pane %5.1f ms  raw %7.1f ms; the most in any gap: pane %.1f ms, raw %.1f ms\n",
              pane.gap_cpu, raw.gap_cpu, pane.busiest_cpu, raw.busiest_cpu);
  std::printf("  peak memory in the first call, above the RSS before it:\n");
  std::printf("    pane %7.1f MiB = %.2f x the file (goal <= 0.50); VmHWM %.1f MiB = %.2f x\n",
              mib_of(pane.first_hwm_kb - pane.rss_before_kb), mib_of(pane.first_hwm_kb - pane.rss_before_kb) / file_mib,
              mib_of(pane.first_hwm_kb), mib_of(pane.first_hwm_kb) / file_mib);
  std::printf("    raw  %7.1f MiB = %.2f x (the prepared text held before, not counted)\n",
              mib_of(raw.first_hwm_kb - raw.rss_before_kb), mib_of(raw.first_hwm_kb - raw.rss_before_kb) / file_mib);
  std::printf("    the command alone %.1f MiB = %.2f x\n", mib_of(alone.peak_kb), mib_of(alone.peak_kb) / file_mib);
  std::printf("  VmHWM after all calls: pane %.1f MiB, raw %.1f MiB (the channel's garbage waits for collection)\n",
              mib_of(pane.hwm_kb), mib_of(raw.hwm_kb));
  return 0;
}

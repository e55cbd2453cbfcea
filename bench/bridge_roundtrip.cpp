// Bridge round trips from the page: `cmd_target_url` through the whole bridge (key check, access decision,
// JSON, dispatch) against the raw WebKit channel the bridge is built on (a script message handler with
// a reply that answers the same text). Sequential and with 64 calls in flight, in one run of each side,
// after warm-up calls. Besides the rates, each side gives the CPU time per call of the UI process's main
// thread and of the whole process, and of the web process's main thread and of the whole web process:
// figures that move much less with the machine's load than the rates do.
//
//   bench_bridge_roundtrip [turns]    runs the two sides in turns (default 9) and prints the medians and the
//                                     median of the turns' ratios (needs DISPLAY)
// The custom-scheme request channel is measured raw too, as the alternative the bridge does not use.
//
//   bench_bridge_roundtrip raw|pane|scheme   one side, printing "calls=ok sequential=<per s> concurrent=<per s>
//                                            cpu_sequential=<us> cpu_concurrent=<us>" (four figures each)
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "assets/embedded.hpp"
#include "bench/side_runner.hpp"
#include "bench/web_process.hpp"
#include "config/context.hpp"
#include "config/deployment.hpp"
#include "pane/core/builder.hpp"
#include "src/commands/backup_state.hpp"
#include "src/commands/dispatch.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

constexpr int WARM_UP_CALLS = 10000;
constexpr int SEQUENTIAL_CALLS = 10000;
constexpr int CONCURRENT_CALLS = 150000;

// What cmd_target_url answers in the benchmarks (OMBRELTA_TARGET_URL unset); the raw sides answer it too.
const std::string ANSWER = std::string(ombrelta::deployment::service_origin) + "/app?platform=linux";

// `call()` returns a promise of one round trip and `mark()` of one mark (the native side takes the CPU
// times then); the page reports "ok,<sequential>,<concurrent>" per second, or "bad:<answer>" when the first
// answer is not the command's. The calls before the first mark, one after another and 64 in flight, let
// the page's script engine finish compiling what the calls run: its compiler threads otherwise weigh on
// whichever phase they fall in, and more on the side whose script runs more of the engine's own functions.
std::string bench_page(const std::string& call) {
  std::string page = fmt::format(R"(<!doctype html><html><body><script>
CALL_PLACEHOLDER
async function run() {{
  const answer = await call();
  if (answer !== {}) return report("bad:" + encodeURIComponent(String(answer).slice(0, 80)));
  const W = {}, N = {}, M = {};
  async function inFlight(count) {{
    let next = 0;
    async function lane() {{ while (next < count) {{ next++; await call(); }} }}
    await Promise.all(Array.from({{length: 64}}, lane));
  }}
  for (let i = 0; i < W; i++) await call();
  await inFlight(W);
  await mark();
  let t0 = performance.now();
  for (let i = 0; i < N; i++) await call();
  const sequential = N / ((performance.now() - t0) / 1000);
  await mark();
  t0 = performance.now();
  await inFlight(M);
  const concurrent = M / ((performance.now() - t0) / 1000);
  await mark();
  report("ok," + sequential.toFixed(0) + "," + concurrent.toFixed(0));
}}
setTimeout(run, 200);
</script></body></html>)",
                                 nlohmann::json(ANSWER).dump(), WARM_UP_CALLS, SEQUENTIAL_CALLS, CONCURRENT_CALLS);
  return page.replace(page.find("CALL_PLACEHOLDER"), std::string_view("CALL_PLACEHOLDER").size(), call);
}

// The CPU times at the page's marks, taken on the main thread (where every side's handler runs).
std::vector<bench::CpuSnapshot> marks;

void take_mark() {
  static const pid_t web = bench::web_process();
  marks.push_back(bench::CpuSnapshot::now(web));
}

// "ui_main,ui_all,web_main,web_all" in microseconds per call between two marks.
std::string cpu_per_call(const bench::CpuSnapshot& from, const bench::CpuSnapshot& to, int calls) {
  auto us = [calls](std::int64_t a, std::int64_t b) { return fmt::format("{:.1f}", (b - a) / 1000.0 / calls); };
  return us(from.ui_main, to.ui_main) + "," + us(from.ui_all, to.ui_all) + "," + us(from.web_main, to.web_main) +
         "," + us(from.web_all, to.web_all);
}

[[noreturn]] void print_report(std::string_view figures) {
  if (figures.starts_with("ok,") && marks.size() == 3) {
    figures.remove_prefix(3);
    const auto comma = figures.find(',');
    std::printf("calls=ok sequential=%.*s concurrent=%.*s cpu_sequential=%s cpu_concurrent=%s\n",
                static_cast<int>(comma), figures.data(), static_cast<int>(figures.size() - comma - 1),
                figures.data() + comma + 1, cpu_per_call(marks[0], marks[1], SEQUENTIAL_CALLS).c_str(),
                cpu_per_call(marks[1], marks[2], CONCURRENT_CALLS).c_str());
  } else {
    std::printf("calls=%.*s\n", static_cast<int>(figures.size()), figures.data());
  }
  std::fflush(stdout);
  _exit(0);
}

void install_guard() { bench::exit_unless_reported_within(300); }

// ---- raw: a bare webview with the same channel ----
int run_raw() {
  gtk_init(nullptr, nullptr);
  install_guard();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::raw",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer) -> gboolean {
                     gchar* text = jsc_value_to_string(value);
                     if (g_str_has_prefix(text, "report:")) print_report(text + 7);
                     if (g_str_equal(text, "mark")) take_mark();
                     g_free(text);
                     JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), ANSWER.c_str());
                     webkit_script_message_reply_return_value(reply, answer);
                     g_object_unref(answer);
                     return TRUE;
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "raw", nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  std::string page = bench_page(
      "const call = () => window.webkit.messageHandlers.raw.postMessage('call');"
      "const mark = () => window.webkit.messageHandlers.raw.postMessage('mark');"
      "const report = (t) => window.webkit.messageHandlers.raw.postMessage('report:' + t);");
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "pane://localhost/");
  gtk_main();
  return 1;
}

// ---- scheme: the other channel WebKit offers, a custom-scheme request per call ----
int run_scheme() {
  gtk_init(nullptr, nullptr);
  install_guard();
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(
      context, "rawipc",
      +[](WebKitURISchemeRequest* request, gpointer) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        if (g_str_has_prefix(path, "/report/")) print_report(path + 8);
        if (g_str_equal(path, "/mark")) take_mark();
        const auto size = static_cast<gssize>(ANSWER.size());
        GInputStream* stream = g_memory_input_stream_new_from_data(ANSWER.data(), size, nullptr);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
        webkit_uri_scheme_response_set_content_type(response, "text/plain");
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
      },
      nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                              "rawipc");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  std::string page = bench_page(
      "const call = () => fetch('rawipc://localhost/cmd_target_url', {method: 'POST', body: '{}'})"
      ".then((r) => r.text());"
      "const mark = () => fetch('rawipc://localhost/mark').then((r) => r.text());"
      "const report = (t) => fetch('rawipc://localhost/report/' + t);");
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "http://localhost/");
  gtk_main();
  return 1;
}

// ---- pane: the program's own configuration, grant and dispatcher ----
bool bench_dispatch(pane::CommandCall& call) {
  if (call.command == "bench_report") {
    print_report(std::get<nlohmann::json>(call.body).value("figures", "bad:no figures"));
    return true;
  }
  if (call.command == "bench_mark") {
    take_mark();
    call.responder.resolve(nullptr);
    return true;
  }
  return ombrelta::dispatch_command(call);
}

int run_pane() {
  pane::AppBuilder builder = pane::new_app_builder();
  pane::manage_state(builder, std::make_shared<ombrelta::BackupState>());
  pane::set_command_dispatcher(builder, bench_dispatch);
  pane::set_setup_hook(builder, [](pane::App& app) -> base::Result<void> {
    install_guard();
    auto window = app.handle().get_webview_window("main");
    static const std::string page = bench_page(
        "const call = () => window.__PANE__.core.invoke('cmd_target_url');"
        "const mark = () => window.__PANE__.core.invoke('bench_mark');"
        "const report = (t) => window.__PANE__.core.invoke('bench_report', {figures: t});");
    webkit_web_view_load_html(window->webview, page.c_str(), "pane://localhost/");
    return {};
  });
  pane::GeneratedContext context = ombrelta::config::fill_generated_context(ombrelta::assets::make_asset_table());
  // The report and mark commands are the bench's own: grant them as cmd_target_url is granted.
  context.access.grant.allowed["bench_report"] = context.access.grant.allowed["cmd_target_url"];
  context.access.grant.allowed["bench_mark"] = context.access.grant.allowed["cmd_target_url"];
  base::Error error = pane::build_and_run_app(std::move(builder), std::move(context));
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return 1;
}

// CPU microseconds per call, in the order of cpu_per_call.
constexpr std::array<const char*, 4> CPU_PLACES = {"UI main thread", "UI process", "web main thread", "web process"};
using CpuPerCall = std::array<double, 4>;

struct Rates {
  double sequential = 0, concurrent = 0;
  CpuPerCall cpu_sequential{}, cpu_concurrent{};
};

CpuPerCall cpu_figures(const std::string& list) {
  CpuPerCall out{};
  const auto values = bench::numbers(list);
  std::copy_n(values.begin(), std::min(values.size(), out.size()), out.begin());
  return out;
}

std::optional<Rates> run_side(const char* side, const std::filesystem::path& home) {
  auto fields = bench::run_side({side}, home);
  if (!fields) return std::nullopt;
  return Rates{std::strtod((*fields)["sequential"].c_str(), nullptr),
               std::strtod((*fields)["concurrent"].c_str(), nullptr), cpu_figures((*fields)["cpu_sequential"]),
               cpu_figures((*fields)["cpu_concurrent"])};
}

// "median (lowest-highest)" of the values.
std::string spread(const std::vector<double>& values, const char* format) {
  if (values.empty()) return "none";
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return fmt::format(fmt::runtime(std::string(format) + " ({}-{})"), bench::median(values),
                     fmt::format(fmt::runtime(format), *low), fmt::format(fmt::runtime(format), *high));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string side = argc > 1 ? argv[1] : "";
  if (side == "raw") return run_raw();
  if (side == "pane") return run_pane();
  if (side == "scheme") return run_scheme();
  const int turns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  // The two sides take turns, the first of a turn changing every turn, so that a load on the machine that
  // comes and goes weighs on both alike; each turn's ratio compares runs made seconds apart.
  test_support::TempDir home;
  std::vector<Rates> raws, panes;
  std::vector<double> ratio_sequential, ratio_concurrent;
  for (int turn = 0; turn < turns; ++turn) {
    std::optional<Rates> raw, pane;
    if (turn % 2 == 0) {
      raw = run_side("raw", home.path());
      pane = run_side("pane", home.path());
    } else {
      pane = run_side("pane", home.path());
      raw = run_side("raw", home.path());
    }
    if (!raw || !pane || raw->sequential <= 0 || raw->concurrent <= 0) continue;
    raws.push_back(*raw), panes.push_back(*pane);
    ratio_sequential.push_back(pane->sequential / raw->sequential);
    ratio_concurrent.push_back(pane->concurrent / raw->concurrent);
  }
  const auto scheme = run_side("scheme", home.path());
  std::printf("bridge round trips per second (cmd_target_url vs the raw channel), medians of %zu turns "
              "(lowest-highest)\n",
              ratio_sequential.size());
  auto of = [](const std::vector<Rates>& sides, auto figure) {
    std::vector<double> values;
    for (const Rates& side : sides) values.push_back(figure(side));
    return values;
  };
  auto rates = [&](const char* phase, double Rates::* rate, const std::vector<double>& ratios, const char* goal) {
    std::printf("  %-13s pane %s  raw %s  ratio %s (goal >= %s)\n", phase,
                spread(of(panes, [rate](const Rates& r) { return r.*rate; }), "{:.0f}").c_str(),
                spread(of(raws, [rate](const Rates& r) { return r.*rate; }), "{:.0f}").c_str(),
                spread(ratios, "{:.2f}").c_str(), goal);
  };
  rates("sequential:", &Rates::sequential, ratio_sequential, "0.85");
  rates("64 in flight:", &Rates::concurrent, ratio_concurrent, "0.90");
  // Time on a CPU does not depend on the machine's load as the rates do: a gap that is the bridge's shows here.
  std::printf("CPU per call in microseconds, medians (lowest-highest)\n");
  auto cpu = [&](const char* phase, CpuPerCall Rates::* figures) {
    for (std::size_t place = 0; place < CPU_PLACES.size(); ++place) {
      auto at = [figures, place](const Rates& r) { return (r.*figures)[place]; };
      std::printf("  %-13s %-16s pane %s  raw %s\n", place == 0 ? phase : "", CPU_PLACES[place],
                  spread(of(panes, at), "{:.1f}").c_str(), spread(of(raws, at), "{:.1f}").c_str());
    }
  };
  cpu("sequential:", &Rates::cpu_sequential);
  cpu("64 in flight:", &Rates::cpu_concurrent);
  if (scheme)
    std::printf("  the custom-scheme request channel, raw: %.0f sequential, %.0f with 64 in flight\n",
                scheme->sequential, scheme->concurrent);
  return ratio_sequential.empty() ? 1 : 0;
}

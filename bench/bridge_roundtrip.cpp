// Bridge round trips from the page: `cmd_target_url` through the whole bridge (key check, access decision,
// JSON, dispatch) against the raw WebKit channel the bridge is built on (a script message handler with
// a reply that answers the same text). Sequential and with 64 calls in flight, in one run of each side.
//
//   bench_bridge_roundtrip [turns]    runs the two sides in turns (default 7) and prints the medians and the
//                                     median of the turns' ratios (needs DISPLAY)
// The custom-scheme request channel is measured raw too, as the alternative the bridge does not use.
//
//   bench_bridge_roundtrip raw|pane|scheme   one side, printing "calls=ok sequential=<per s> concurrent=<per s>"
#include <unistd.h>

#include <algorithm>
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
#include "config/context.hpp"
#include "config/deployment.hpp"
#include "pane/core/builder.hpp"
#include "src/commands/backup_state.hpp"
#include "src/commands/dispatch.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

constexpr int SEQUENTIAL_CALLS = 5000;
constexpr int CONCURRENT_CALLS = 50000;

// What cmd_target_url answers in the benchmarks (OMBRELTA_TARGET_URL unset); the raw sides answer it too.
const std::string ANSWER = std::string(ombrelta::deployment::service_origin) + "/app?platform=linux";

// `call()` returns a promise of one round trip; the page reports "ok,<sequential>,<concurrent>" per second,
// or "bad:<answer>" when the first answer is not the command's.
std::string bench_page(const std::string& call) {
  std::string page = fmt::format(R"(<!doctype html><html><body><script>
CALL_PLACEHOLDER
async function run() {{
  const answer = await call();
  if (answer !== {}) return report("bad:" + encodeURIComponent(String(answer).slice(0, 80)));
  const N = {}, M = {};
  let t0 = performance.now();
  for (let i = 0; i < N; i++) await call();
  const sequential = N / ((performance.now() - t0) / 1000);
  t0 = performance.now();
  let next = 0;
  async function lane() {{ while (next < M) {{ next++; await call(); }} }}
  await Promise.all(Array.from({{length: 64}}, lane));
  const concurrent = M / ((performance.now() - t0) / 1000);
  report("ok," + sequential.toFixed(0) + "," + concurrent.toFixed(0));
}}
setTimeout(run, 200);
</script></body></html>)",
                                 nlohmann::json(ANSWER).dump(), SEQUENTIAL_CALLS, CONCURRENT_CALLS);
  return page.replace(page.find("CALL_PLACEHOLDER"), std::string_view("CALL_PLACEHOLDER").size(), call);
}

[[noreturn]] void print_report(std::string_view figures) {
  if (figures.starts_with("ok,")) {
    figures.remove_prefix(3);
    const auto comma = figures.find(',');
    std::printf("calls=ok sequential=%.*s concurrent=%.*s\n", static_cast<int>(comma), figures.data(),
                static_cast<int>(figures.size() - comma - 1), figures.data() + comma + 1);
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
        "const report = (t) => window.__PANE__.core.invoke('bench_report', {figures: t});");
    webkit_web_view_load_html(window->webview, page.c_str(), "pane://localhost/");
    return {};
  });
  pane::GeneratedContext context = ombrelta::config::fill_generated_context(ombrelta::assets::make_asset_table());
  // The report command is the bench's own: grant it as cmd_target_url is granted.
  context.access.grant.allowed["bench_report"] = context.access.grant.allowed["cmd_target_url"];
  base::Error error = pane::build_and_run_app(std::move(builder), std::move(context));
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return 1;
}

struct Rates {
  double sequential = 0, concurrent = 0;
};

std::optional<Rates> run_side(const char* side, const std::filesystem::path& home) {
  auto fields = bench::run_side({side}, home);
  if (!fields) return std::nullopt;
  return Rates{std::strtod((*fields)["sequential"].c_str(), nullptr),
               std::strtod((*fields)["concurrent"].c_str(), nullptr)};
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
  const int turns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  // The two sides take turns, the first of a turn changing every turn, so that a load on the machine that
  // comes and goes weighs on both alike; each turn's ratio compares runs made seconds apart.
  test_support::TempDir home;
  std::vector<double> raw_sequential, raw_concurrent, pane_sequential, pane_concurrent, ratio_sequential,
      ratio_concurrent;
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
    raw_sequential.push_back(raw->sequential), raw_concurrent.push_back(raw->concurrent);
    pane_sequential.push_back(pane->sequential), pane_concurrent.push_back(pane->concurrent);
    ratio_sequential.push_back(pane->sequential / raw->sequential);
    ratio_concurrent.push_back(pane->concurrent / raw->concurrent);
  }
  const auto scheme = run_side("scheme", home.path());
  std::printf("bridge round trips per second (cmd_target_url vs the raw channel), medians of %zu turns "
              "(lowest-highest)\n",
              ratio_sequential.size());
  std::printf("  sequential:   pane %s  raw %s  ratio %s (goal >= 0.85)\n", spread(pane_sequential, "{:.0f}").c_str(),
              spread(raw_sequential, "{:.0f}").c_str(), spread(ratio_sequential, "{:.2f}").c_str());
  std::printf("  64 in flight: pane %s  raw %s  ratio %s (goal >= 0.90)\n", spread(pane_concurrent, "{:.0f}").c_str(),
              spread(raw_concurrent, "{:.0f}").c_str(), spread(ratio_concurrent, "{:.2f}").c_str());
  if (scheme)
    std::printf("  the custom-scheme request channel, raw: %.0f sequential, %.0f with 64 in flight\n",
                scheme->sequential, scheme->concurrent);
  return ratio_sequential.empty() ? 1 : 0;
}

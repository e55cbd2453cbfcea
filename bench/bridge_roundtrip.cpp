// Bridge round trips from the page: `cmd_target_url` through the whole bridge (key check, access decision,
// JSON, dispatch) against the raw WebKit channel the bridge is built on (a script message handler with
// a reply that answers a fixed string). Sequential and with 64 calls in flight, in one run.
//
//   bench_bridge_roundtrip            runs both, in turns, and prints the figures and ratios (needs DISPLAY)
// The custom-scheme request channel is measured raw too, as the alternative the bridge does not use.
//
//   bench_bridge_roundtrip raw|pane|scheme   one side, printing "sequential=<per s> concurrent=<per s>"
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/context.hpp"
#include "assets/embedded.hpp"
#include "pane/core/builder.hpp"
#include "src/commands/backup_state.hpp"
#include "src/commands/dispatch.hpp"

namespace {

constexpr int SEQUENTIAL_CALLS = 5000;
constexpr int CONCURRENT_CALLS = 50000;

// `call()` returns a promise of one round trip; the page reports "<sequential>,<concurrent>" per second.
std::string bench_page(const std::string& call) {
  std::string page = fmt::format(R"(<!doctype html><html><body><script>
CALL_PLACEHOLDER
async function run() {{
  const N = {}, M = {};
  let t0 = performance.now();
  for (let i = 0; i < N; i++) await call();
  const sequential = N / ((performance.now() - t0) / 1000);
  t0 = performance.now();
  let next = 0;
  async function lane() {{ while (next < M) {{ next++; await call(); }} }}
  await Promise.all(Array.from({{length: 64}}, lane));
  const concurrent = M / ((performance.now() - t0) / 1000);
  report(sequential.toFixed(0) + "," + concurrent.toFixed(0));
}}
setTimeout(run, 200);
</script></body></html>)",
                                 SEQUENTIAL_CALLS, CONCURRENT_CALLS);
  return page.replace(page.find("CALL_PLACEHOLDER"), std::string_view("CALL_PLACEHOLDER").size(), call);
}

void print_report(const char* text) {
  std::string figures(text);
  auto comma = figures.find(',');
  std::printf("sequential=%s concurrent=%s\n", figures.substr(0, comma).c_str(), figures.substr(comma + 1).c_str());
  std::fflush(stdout);
  _exit(0);
}

// ---- raw: a bare webview with the same channel ----
int run_raw() {
  gtk_init(nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::raw",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer) -> gboolean {
                     gchar* text = jsc_value_to_string(value);
                     if (g_str_has_prefix(text, "report:")) print_report(text + 7);
                     g_free(text);
                     JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "https://x/app?platform=linux");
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
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(
      context, "rawipc",
      +[](WebKitURISchemeRequest* request, gpointer) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        if (g_str_has_prefix(path, "/report/")) print_report(path + 8);
        static const char answer[] = "https://x/app?platform=linux";
        GInputStream* stream = g_memory_input_stream_new_from_data(answer, sizeof answer - 1, nullptr);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof answer - 1);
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
    print_report(std::get<nlohmann::json>(call.body).value("figures", "0,0").c_str());
    return true;
  }
  return ombrelta::dispatch_command(call);
}

int run_pane() {
  pane::AppBuilder builder = pane::new_app_builder();
  pane::manage_state(builder, std::make_shared<ombrelta::BackupState>());
  pane::set_command_dispatcher(builder, bench_dispatch);
  pane::set_setup_hook(builder, [](pane::App& app) -> base::Result<void> {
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

std::pair<double, double> run_side(const char* self, const char* side) {
  std::string command = fmt::format("'{}' {}", self, side);
  FILE* pipe = popen(command.c_str(), "r");
  double sequential = 0, concurrent = 0;
  if (pipe) {
    if (std::fscanf(pipe, "sequential=%lf concurrent=%lf", &sequential, &concurrent) != 2) sequential = concurrent = 0;
    pclose(pipe);
  }
  return {sequential, concurrent};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "raw") return run_raw();
  if (argc > 1 && std::string(argv[1]) == "pane") return run_pane();
  if (argc > 1 && std::string(argv[1]) == "scheme") return run_scheme();
  // The two sides take turns, and each keeps its best run, so that a load on the machine that comes and
  // goes weighs on both alike.
  constexpr int rounds = 3;
  double raw_sequential = 0, raw_concurrent = 0, pane_sequential = 0, pane_concurrent = 0;
  for (int round = 0; round < rounds; ++round) {
    auto [raw_s, raw_c] = run_side(argv[0], "raw");
    auto [pane_s, pane_c] = run_side(argv[0], "pane");
    raw_sequential = std::max(raw_sequential, raw_s), raw_concurrent = std::max(raw_concurrent, raw_c);
    pane_sequential = std::max(pane_sequential, pane_s), pane_concurrent = std::max(pane_concurrent, pane_c);
  }
  auto [scheme_sequential, scheme_concurrent] = run_side(argv[0], "scheme");
  std::printf("bridge round trips per second (cmd_target_url vs raw channel, best of %d turns each)\n", rounds);
  std::printf("  sequential:  pane %8.0f  raw %8.0f  ratio %.2f (goal >= 0.85)\n", pane_sequential, raw_sequential,
              raw_sequential > 0 ? pane_sequential / raw_sequential : 0.0);
  std::printf("  64 in flight: pane %8.0f  raw %8.0f  ratio %.2f (goal >= 0.90)\n", pane_concurrent, raw_concurrent,
              raw_concurrent > 0 ? pane_concurrent / raw_concurrent : 0.0);
  std::printf("  the custom-scheme request channel, raw: %.0f sequential, %.0f with 64 in flight\n",
              scheme_sequential, scheme_concurrent);
  return 0;
}

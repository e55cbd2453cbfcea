// read_file and write_file of a large file between a Uint8Array in the page and the download folder,
// through the file-system plug-in's page script (fs.readFile / fs.writeFile), against raw WebKit
// transfers of the same bytes in the same run: a fetch() of a custom URI scheme answered from memory
// (read) or posting the bytes as its body (write), and a script message carrying the bytes as a string
// of code points 0-255 (both ways). Each side runs in a child process of its own and gives the median
// call time and the longest stall of its main loop (a 1 ms timer's largest gap while the calls run).
//
//   bench_fs_transfer [MiB [calls]]          defaults 100 and 3; needs DISPLAY
//   bench_fs_transfer SIDE FILE CALLS        one side, printing its figures as key=value
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "assets/embedded.hpp"
#include "config/context.hpp"
#include "pane/core/builder.hpp"
#include "pane/plugins/fs/file_ops.hpp"
#include "pane/plugins/plugins.hpp"
#include "src/commands/dispatch.hpp"
#include "bench/side_runner.hpp"
#include "bench/stall_meter.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using bench::ms_between;

// Settings of the one side this child process runs, held in the single global `side` that
// bench_page and finish read: `size` is the length of the page's Uint8Array (the file's size,
// overridden by BENCH_SIZE), `calls` how many calls the page times, `stalls` the main-loop meter.
struct Side {
  std::size_t size = 0;
  int calls = 0;
  std::optional<bench::StallMeter> stalls;  // from the page's mark on
} side;

// Emplacing restarts the meter, so stalls count only from the page's mark on, after the page has
// loaded and filled its array; a second mark would drop what the first one measured.
void mark() { side.stalls.emplace(); }

// Prints the page's comma-separated call times and the longest stall in ms (0.0 when no mark ever
// arrived), as key=value fields for the parent to parse; _exit ends the child at once, without
// leaving the GTK main loop or running static destructors.
[[noreturn]] void finish(const std::string& figures) {
  std::printf("calls=%s gap=%.1f\n", figures.c_str(), side.stalls ? side.stalls->longest_ms() : 0.0);
  std::fflush(stdout);
  _exit(0);
}

// Each side calls this once its window or setup exists.
void install_guard() { bench::exit_unless_reported_within(300); }

// `call()` reads (a promise of a Uint8Array, its length checked) or writes `data`; `mark()` and
// `report(t)` reach the native side.
std::string bench_page(const std::string& functions, bool reading) {
  // Placeholders: {0} the array length, {1} the side's call/mark/report functions, {2} the number
  // of calls, {3} whether results are checked; doubled braces are literal script braces for fmt.
  // Only every 4096th byte is set. Writes skip the length check, and each time keeps one decimal,
  // e.g. "812.3,790.1,801.0".
  return fmt::format(R"(<!doctype html><html><body><script>
const data = new Uint8Array({0});
for (let i = 0; i < data.length; i += 4096) data[i] = i & 255;
{1}
async function run() {{
  await mark();
  const times = [];
  for (let i = 0; i < {2}; i++) {{
    const t0 = performance.now();
    const result = await call();
    const t1 = performance.now();
    if ({3} && !(result instanceof Uint8Array && result.length === {0})) {{
      report('bad:' + (result && result.length));
      return;
    }}
    times.push((t1 - t0).toFixed(1));
  }}
  report(times.join(','));
}}
setTimeout(() => run().catch((e) => report('bad:' + String(e))), 200);
</script></body></html>)",
                     side.size, functions, side.calls, reading ? "true" : "false");
}

// ---- raw: a bare webview ----

std::string raw_file, raw_bytes, raw_page;

void on_raw_scheme(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/data") {
    // g_bytes_new_static does not copy, so raw_bytes must stay unchanged while WebKit reads the
    // stream; it is set only before gtk_main and never touched again.
    GBytes* bytes = g_bytes_new_static(raw_bytes.data(), raw_bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(raw_bytes.size()), "application/octet-stream");
    g_object_unref(stream);
    g_bytes_unref(bytes);
    return;
  }
  if (path == "/upload") {
    // The whole POST body is read synchronously, in 1 MiB chunks, into memory and then written
    // over raw_file; a request without a body leaves an empty file.
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    std::string received;
    if (body) {
      std::vector<char> buffer(1 << 20);
      for (gssize got; (got = g_input_stream_read(body, buffer.data(), buffer.size(), nullptr, nullptr)) > 0;)
        received.append(buffer.data(), static_cast<std::size_t>(got));
      g_object_unref(body);
    }
    std::ofstream(raw_file, std::ios::binary).write(received.data(), static_cast<std::streamsize>(received.size()));
    GInputStream* empty = g_memory_input_stream_new();
    webkit_uri_scheme_request_finish(request, empty, 0, "text/plain");
    g_object_unref(empty);
    return;
  }
  GInputStream* page = g_memory_input_stream_new_from_data(raw_page.data(), static_cast<gssize>(raw_page.size()), nullptr);
  webkit_uri_scheme_request_finish(request, page, static_cast<gint64>(raw_page.size()), "text/html");
  g_object_unref(page);
}

// The text is copied into `message` before g_free; a "report:" message ends the process in finish
// and never returns.
gboolean on_raw_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  gchar* text = jsc_value_to_string(value);
  const std::string message = text;
  g_free(text);
  if (message.starts_with("report:")) finish(message.substr(7));
  JSCContext* context = jsc_value_get_context(value);
  JSCValue* answer = nullptr;
  if (message == "mark") {
    mark();
    answer = jsc_value_new_null(context);
  } else if (message == "read") {
    // The bytes go out as a string of code points 0-255, which the page turns back into a
    // Uint8Array with charCodeAt; g_bytes_new copies that string.
    const std::string binary = pane::plugins::fs::binary_string(raw_bytes);
    GBytes* bytes = g_bytes_new(binary.data(), binary.size());
    answer = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
  } else {  // "write" followed by the bytes
    // Every message other than "mark", "read" and "report:" counts as a write: the five characters
    // of "write" are dropped. When the string does not convert, nothing is written, yet null is
    // still answered.
    auto bytes = pane::plugins::fs::bytes_of_binary_string(std::string_view(message).substr(5));
    if (bytes) std::ofstream(raw_file, std::ios::binary).write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    answer = jsc_value_new_null(context);
  }
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// Only the reading kinds load the file into raw_bytes; `kind` must be one of the four keys of
// `calls`, or calls.at throws std::out_of_range.
int run_raw(const std::string& kind, const char* file) {
  raw_file = file;
  const bool reading = kind.starts_with("raw-read");
  if (reading) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    raw_bytes = bytes.str();
  }
  gtk_init(nullptr, nullptr);
  // The scheme is registered on the default context before the view exists, so the view's first
  // load already finds it.
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "rawbench", on_raw_scheme, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::raw", G_CALLBACK(on_raw_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "raw", nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  install_guard();
  // postMessage on a handler registered with reply returns a promise of the native answer, so
  // `call` can await it.
  const std::string post = "const post = (m) => window.webkit.messageHandlers.raw.postMessage(m);"
                           "const mark = () => post('mark'); const report = (t) => post('report:' + t);";
  // The write-message side builds its string from 0x8000-element slices, because apply() passes
  // each element as one argument and a whole array of this size would exceed the engine's argument
  // limit.
  const std::map<std::string, std::string> calls = {
      {"raw-read-fetch", "const call = async () => new Uint8Array(await (await fetch('/data')).arrayBuffer());"},
      {"raw-read-message",
       "const call = async () => { const s = await post('read'); const b = new Uint8Array(s.length);"
       " for (let i = 0; i < s.length; i++) b[i] = s.charCodeAt(i); return b; };"},
      {"raw-write-fetch", "const call = () => fetch('/upload', {method: 'POST', body: data});"},
      {"raw-write-message",
       "const call = () => { let s = ''; for (let at = 0; at < data.length; at += 0x8000)"
       " s += String.fromCharCode.apply(null, data.subarray(at, at + 0x8000)); return post('write' + s); };"},
  };
  // raw_page must be filled before the load starts, since the scheme handler answers the page
  // request from it.
  raw_page = bench_page(post + calls.at(kind), reading);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "rawbench://bench/page");
  gtk_main();
  return 1;
}

// ---- pane: the program's configuration with the fs plug-in ----

bool bench_dispatch(pane::CommandCall& call) {
  // finish never returns, so bench_report needs no responder; a body without figures reports
  // "bad:".
  if (call.command == "bench_report") finish(std::get<nlohmann::json>(call.body).value("figures", "bad:"));
  if (call.command == "bench_mark") {
    mark();
    call.responder.resolve(nullptr);
    return true;
  }
  return ombrelta::dispatch_command(call);
}

int run_pane(const std::string& kind, const char* file) {
  // The setup hook captures nothing, so the file name and direction reach it through statics,
  // which only this first call sets; any pane- kind other than "pane-read" writes.
  static std::string name = std::filesystem::path(file).filename().string();
  static bool reading = kind == "pane-read";
  pane::AppBuilder builder = pane::new_app_builder();
  pane::register_plugin(builder, pane::plugins::make_fs_plugin());
  pane::set_command_dispatcher(builder, bench_dispatch);
  pane::set_setup_hook(builder, [](pane::App& app) -> base::Result<void> {
    auto window = app.handle().get_webview_window("main");
    install_guard();
    // The name is JSON-encoded so it becomes a quoted script string; only the file name is passed,
    // with baseDir 'download' resolving it.
    const std::string target = nlohmann::json(name).dump();
    static const std::string page = bench_page(
        (reading ? "const call = () => window.__PANE__.fs.readFile(" + target + ", {baseDir: 'download'});"
                 : "const call = () => window.__PANE__.fs.writeFile(" + target + ", data, {baseDir: 'download'});") +
            "const mark = () => window.__PANE__.core.invoke('bench_mark');"
            "const report = (t) => window.__PANE__.core.invoke('bench_report', {figures: t});",
        reading);
    webkit_web_view_load_html(window->webview, page.c_str(), "pane://localhost/");
    return {};
  });
  pane::GeneratedContext context = ombrelta::config::fill_generated_context(ombrelta::assets::make_asset_table());
  // The bench's page is granted what the start page is.
  for (const char* command : {"bench_report", "bench_mark", "plugin:fs|read_file", "plugin:fs|write_file"})
    context.access.grant.allowed[command] = context.access.grant.allowed["cmd_target_url"];
  base::Error error = pane::build_and_run_app(std::move(builder), std::move(context));
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return 1;
}

// ---- the bench program ----

struct Figures {
  std::vector<double> calls;
  double gap = 0;
  bool ok = false;
};

// Runs one side as a child with its name, file and call count; `ok` is false when the child gave
// no fields or no call times.
Figures run_side(const std::string& name, const std::filesystem::path& file, int calls, const std::filesystem::path& home) {
  Figures figures;
  auto fields = bench::run_side({name, file.string(), std::to_string(calls)}, home);
  if (!fields) return figures;
  figures.calls = bench::numbers((*fields)["calls"]);
  figures.gap = std::strtod((*fields)["gap"].c_str(), nullptr);
  figures.ok = !figures.calls.empty();
  return figures;
}

using bench::median;

}  // namespace

int main(int argc, char** argv) {
  // Child mode: the array length comes from the file, or 0 when it does not exist yet, and
  // BENCH_SIZE then overrides it, so a writing side still sends the full size. Other four-argument
  // kinds fall through to the bench itself, reading argv[1] as MiB.
  if (argc == 4) {
    const std::string kind = argv[1];
    side.calls = std::atoi(argv[3]);
    side.size = std::filesystem::exists(argv[2]) ? std::filesystem::file_size(argv[2]) : 0;
    if (const char* size = std::getenv("BENCH_SIZE")) side.size = std::strtoull(size, nullptr, 10);
    if (kind.starts_with("raw-")) return run_raw(kind, argv[2]);
    if (kind.starts_with("pane-")) return run_pane(kind, argv[2]);
  }
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const int calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  // For example 100 MiB gives 100 << 20 = 104857600 bytes; setenv hands that size to every child.
  const std::size_t size = mib << 20;
  setenv("BENCH_SIZE", std::to_string(size).c_str(), 1);

  test_support::TempDir home;
  const auto downloads = home.path() / "Downloads";
  std::filesystem::create_directories(downloads);
  {
    // The word count rounds up, e.g. 10 bytes need 2 words, but only `size` bytes are written; the
    // fixed seed writes the same content on every run.
    std::vector<std::uint64_t> words((size + 7) / 8);
    std::mt19937_64 random(20261216);
    for (auto& word : words) word = random();
    std::ofstream(downloads / "read.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(size));
  }
  std::printf("%zu MiB between a Uint8Array in the page and a file, median of %d calls per side\n", mib, calls);
  struct Row {
    const char* side;
    const char* file;
  };
  // Each direction runs the pane side first and then both raw sides; the write sides share
  // written.bin, each overwriting it.
  for (const auto& [direction, rows] : std::vector<std::pair<const char*, std::vector<Row>>>{
           {"read", {{"pane-read", "read.bin"}, {"raw-read-fetch", "read.bin"}, {"raw-read-message", "read.bin"}}},
           {"write", {{"pane-write", "written.bin"}, {"raw-write-fetch", "written.bin"}, {"raw-write-message", "written.bin"}}}}) {
    // 0 means "none yet": fastest_raw keeps the lowest raw median, and the ratio prints only when
    // both sides succeeded, e.g. pane 600 ms against 500 ms gives 1.20.
    double fastest_raw = 0, pane_ms = 0;
    for (const Row& row : rows) {
      const Figures figures = run_side(row.side, downloads / row.file, calls, home.path());
      if (!figures.ok) continue;
      const double ms = median(figures.calls);
      std::printf("  %-18s %8.1f ms   longest main-loop stall %6.1f ms\n", row.side, ms, figures.gap);
      if (std::string_view(row.side).starts_with("pane"))
        pane_ms = ms;
      else if (fastest_raw == 0 || ms < fastest_raw)
        fastest_raw = ms;
    }
    if (pane_ms > 0 && fastest_raw > 0)
      std::printf("  %s: pane / fastest raw = %.2f (goal <= 1.20)\n", direction, pane_ms / fastest_raw);
  }
  return 0;
}

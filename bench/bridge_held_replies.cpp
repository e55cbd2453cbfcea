// What a call the bridge never answers costs while its reply is held: a page posts calls with a wrong key
// (its messages freed once read), then one with the right key, which is answered after them all. Printed:
// the program's resident memory before and after, per held reply, and after one more call ends the
// document at the bound.
//
//   bench_bridge_held_replies [calls]     default one below the bound; needs DISPLAY
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "pane/core/app_core.hpp"
#include "pane/core/testing.hpp"
#include "pane/core/webview.hpp"
#include "tests/support/webview_harness.hpp"

namespace {

long resident_kb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Lets the engine finish what the messages left behind, then reads the resident memory.
long settled_resident_kb(WebKitWebView* view) {
  for (int i = 0; i < 20; i++) {
    test_support::evaluate_in(view, "1");
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  return resident_kb();
}

}  // namespace

int main(int argc, char** argv) {
  const long calls = argc > 1 ? std::atol(argv[1]) : static_cast<long>(pane::Webview::MAX_UNANSWERED) - 1;
  if (!test_support::display_available()) {
    std::fprintf(stderr, "needs DISPLAY\n");
    return 1;
  }
  auto app = pane::testing::make_detached_app(pane::new_app_builder());
  pane::WindowSettings settings;
  settings.url = "about:blank";
  auto webview = pane::Webview::create(app.core(), settings);
  if (!webview) {
    std::fprintf(stderr, "%s\n", webview.error().message.c_str());
    return 1;
  }
  WebKitWebView* view = (*webview)->webview();
  app.core().webviews["main"] = std::move(*webview);
  test_support::run_main_loop_until([view] { return !webkit_web_view_is_loading(view); });

  const auto& core = app.core();
  std::string wrong = core.ipc_key;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  const auto quoted = [](const std::string& text) { return nlohmann::json(text).dump(); };
  const std::string page = "window.handler = window.webkit.messageHandlers[" + quoted(core.ipc_handler_name) +
                           "];\nwindow.post = (key, n) => { for (let i = 0; i < n; i++) window.handler.postMessage(key + "
                           "'j\"cmd_target_url\"\\n{}'); };\n";
  test_support::evaluate_in(view, page);

  const long before = settled_resident_kb(view);
  const gint64 start = g_get_monotonic_time();
  test_support::evaluate_in(view, "post(" + quoted(wrong) + ", " + std::to_string(calls) +
                                      "); window.handler.postMessage(" + quoted(core.ipc_key) +
                                      " + 'j\"cmd_target_url\"\\n{}').catch(() => {}).then(() => { window.answered = true; });");
  test_support::wait_for_script(view, "window.answered === true", 600);
  const double seconds = static_cast<double>(g_get_monotonic_time() - start) / 1e6;
  const long held = settled_resident_kb(view);
  std::printf("%ld held replies, read in %.1f s (%.1f us each)\n", calls, seconds, seconds * 1e6 / static_cast<double>(calls));
  std::printf("program resident: before %.1f MiB, holding %.1f MiB: %.0f bytes per held reply\n", before / 1024.0,
              held / 1024.0, static_cast<double>(held - before) * 1024.0 / static_cast<double>(calls));

  std::optional<int> ended;
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, int reason, gpointer out) { *static_cast<std::optional<int>*>(out) = reason; }),
                   &ended);
  const long missing = static_cast<long>(pane::Webview::MAX_UNANSWERED) - calls;
  if (missing > 0) {
    test_support::evaluate_in(view, "post(" + quoted(wrong) + ", " + std::to_string(missing) + ");");
    test_support::run_main_loop_until([&] { return ended.has_value(); }, 120);
  }
  if (ended) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::printf("document ended at the bound (%zu): program resident %.1f MiB\n", pane::Webview::MAX_UNANSWERED,
                resident_kb() / 1024.0);
  }
  g_signal_handlers_disconnect_by_data(view, &ended);
  app.core().webviews.clear();
  std::fflush(stdout);
  _exit(0);
}

// The bridge in a real webview: what a script that found the handler can and cannot get from it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pane/core/app_core.hpp"
#include "pane/core/testing.hpp"
#include "pane/core/webview.hpp"
#include "tests/support/webview_harness.hpp"

namespace {

using json = nlohmann::json;

// Each test gets a real webview on about:blank, registered as "main" in a detached app so the
// bridge's calls reach the router.
class IpcBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // WebKit needs a display; without one the whole fixture is skipped rather than failed.
    if (!test_support::display_available()) GTEST_SKIP() << "needs an X display (scripts/run-tests starts one)";
    app_ = pane::testing::make_detached_app(pane::new_app_builder());
    pane::WindowSettings settings;
    settings.url = "about:blank";
    auto webview = pane::Webview::create(app_.core(), settings);
    ASSERT_TRUE(webview) << webview.error().message;
    view_ = (*webview)->webview();
    app_.core().webviews["main"] = std::move(*webview);
    // Scripts run only after about:blank has finished loading, so they run in that document and
    // not in one about to be replaced.
    ASSERT_TRUE(test_support::run_main_loop_until([this] { return !webkit_web_view_is_loading(view_); }));
  }
  void TearDown() override {
    // The webviews go while the app is still held, and pending main-context work is drained so no
    // callback fires after the fixture is gone.
    if (app_) app_.core().webviews.clear();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  json settle(const std::string& body) {
    // The script's result arrives as JSON text; when there is none, as when the script threw, the
    // string "threw" stands in.
    auto answer = test_support::evaluate_in(view_, body, true);
    return answer ? json::parse(*answer) : json("threw");
  }

  pane::ApplicationHandle app_;
  WebKitWebView* view_ = nullptr;
};

TEST_F(IpcBridge, WrongKeyCallsStayPendingWhileARightKeyCallIsAnswered) {
  const auto& core = app_.core();
  std::string wrong = core.ipc_key;
  // Changing the first character gives a key of the same length that differs from the real one.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  const std::string script = "const handler = window.webkit.messageHandlers[" + json(core.ipc_handler_name).dump() +
                             "];\nconst key = " + json(core.ipc_key).dump() + ", wrong = " + json(wrong).dump() +
                             ";\n" + R"js(
window.settled = 0;
const count = () => { window.settled++; };
// Beyond any number of held replies, and in every shape that is not a call with the key.
for (let i = 0; i < 2000; i++) handler.postMessage(wrong + 'j"cmd_target_url"\n{}').then(count, count);
for (const message of [key.slice(1) + 'j"c"\n{}', [key + 'j"c"\n{}'], {key}, 7, null])
  handler.postMessage(message).then(count, count);
// Messages are handled in order, so this answer comes after every call above was seen.
const answer = await handler.postMessage(key + 'j"cmd_target_url"\n{}').then((v) => v, (e) => e.message);
await handler.postMessage(key + 'j"cmd_target_url"\n{}').catch(() => {});
return {answer, settled: window.settled};
)js";
  // settled 0 means none of the 2000 wrong-key posts nor the five malformed ones resolved or
  // rejected, while the right-key call, handled after them all, got its ACL refusal.
  EXPECT_EQ(settle(script), (json{{"answer", "Command cmd_target_url not allowed by ACL"}, {"settled", 0}}));
  // Still none, a round trip later.
  EXPECT_EQ(settle("await new Promise((go) => setTimeout(go, 50)); return window.settled;"), 0);
}

TEST_F(IpcBridge, ADocumentIsEndedAtTheBoundOfHeldRepliesAndTheNextIsAnswered) {
  const auto& core = app_.core();
  std::string wrong = core.ipc_key;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  std::optional<int> ended;
  // The handler writes through a pointer to ended, a local, so it is disconnected below before the
  // test returns.
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, int reason, gpointer out) { *static_cast<std::optional<int>*>(out) = reason; }),
                   &ended);
  const std::string post = "window.handler = window.webkit.messageHandlers[" + json(core.ipc_handler_name).dump() +
                           "];\nwindow.post = (key, n) => { for (let i = 0; i < n; i++) window.handler.postMessage(key + "
                           "'j\"cmd_target_url\"\\n{}').then(window.count, window.count); };\n"
                           "window.settled = 0; window.count = () => { window.settled++; };\n";
  // One below the bound: the document lives, nothing settles, and a right-key call is answered after them all.
  ASSERT_EQ(settle(post + "post(" + json(wrong).dump() + ", " + std::to_string(pane::Webview::MAX_UNANSWERED - 1) +
                   ");\nwindow.handler.postMessage(" + json(core.ipc_key).dump() +
                   " + 'j\"cmd_target_url\"\\n{}').then((v) => { window.answer = v; }, (e) => { window.answer = e.message; });"),
            nullptr);
  ASSERT_TRUE(test_support::wait_for_script(view_, "window.answer !== undefined", 120));
  EXPECT_EQ(settle("return {answer: window.answer, settled: window.settled};"),
            (json{{"answer", "Command cmd_target_url not allowed by ACL"}, {"settled", 0}}));
  EXPECT_FALSE(ended);
  // At the bound the document goes with its process, its promises unsettled.
  settle("post(" + json(wrong).dump() + ", 1);");
  ASSERT_TRUE(test_support::run_main_loop_until([&] { return ended.has_value(); }, 60));
  // WEBKIT_WEB_PROCESS_TERMINATED_BY_API shows the end came through the API, not from a crash.
  EXPECT_EQ(*ended, WEBKIT_WEB_PROCESS_TERMINATED_BY_API);
  g_signal_handlers_disconnect_by_data(view_, &ended);
  // The next document has the bridge again.
  webkit_web_view_load_uri(view_, "about:blank");
  ASSERT_TRUE(test_support::run_main_loop_until([this] { return !webkit_web_view_is_loading(view_); }));
  EXPECT_EQ(settle("return await window.webkit.messageHandlers[" + json(core.ipc_handler_name).dump() + "].postMessage(" +
                   json(core.ipc_key).dump() + " + 'j\"cmd_target_url\"\\n{}').catch((e) => e.message);"),
            "Command cmd_target_url not allowed by ACL");
}

// Reflect.ownKeys giving 0 means the names cannot be listed, and neither a former name nor a plain
// guess is present.
TEST_F(IpcBridge, TheHandlerCannotBeFoundWithoutItsName) {
  // What keeps frames and page scripts out: handler names cannot be listed or guessed.
  EXPECT_EQ(settle(R"js(
const handlers = window.webkit.messageHandlers;
return {keys: Reflect.ownKeys(handlers).length, old: '__pane_ipc' in handlers, ipc: 'ipc' in handlers};
)js"),
            (json{{"keys", 0}, {"old", false}, {"ipc", false}}));
}

}  // namespace

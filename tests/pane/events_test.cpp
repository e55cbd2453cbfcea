// Events: the name check, native listeners (payload text, order, thread, removal) and the bus's
// bookkeeping of page listeners.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "pane/core/app_core.hpp"
#include "pane/core/event_bus.hpp"
#include "pane/core/testing.hpp"

namespace {

using json = nlohmann::json;

// The exact message both emit_event and listen_event must give for every refused name in the table
// below.
constexpr std::string_view name_error =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// Each name goes to both emit_event and listen_event, and the two must agree: ASCII letters,
// digits and the four marks pass, while an empty name, a space, a dot, a query mark, a non-ASCII
// letter, an embedded NUL or a line feed each fail.
TEST(EventName, OnlyLettersDigitsAndFourMarks) {
  auto app = pane::testing::make_detached_app();
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"ombrelta://menu/upload", true},
      {"deep-link://new-url", true},
      {"a", true},
      {"Z_9:-/", true},
      {"", false},
      {"menu upload", false},
      {"menu.upload", false},
      {"ombrelta://deep-link?x=1", false},
      {"caf\xc3\xa9", false},  // letters outside ASCII
      {std::string("nul\0x", 5), false},
      {"line\n", false},
  };
  for (const Case& c : cases) {
    // The name is dumped as JSON with ensure_ascii on and invalid UTF-8 replaced, so a NUL, a line
    // feed or raw high bytes print as escapes in the trace instead of breaking the output or
    // throwing.
    SCOPED_TRACE(json(c.name).dump(-1, ' ', true, json::error_handler_t::replace));
    auto emitted = app.emit_event(c.name, nullptr);
    auto listened = app.listen_event(c.name, [](const pane::Event&) {});
    ASSERT_EQ(emitted.has_value(), c.valid);
    ASSERT_EQ(listened.has_value(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(emitted.error().message, name_error);
      EXPECT_EQ(listened.error().message, name_error);
    }
  }
}

// One emit reaches the three listeners on the name in the order they were added, each with the
// event name and the payload as compact JSON text, and the listener on the other name is not
// called.
TEST(NativeListeners, GetNameAndPayloadTextInRegistrationOrder) {
  auto app = pane::testing::make_detached_app();
  std::vector<std::string> heard;
  for (const char* who : {"first", "second", "third"})
    ASSERT_TRUE(app.listen_event("ombrelta://backup/new-file", [&heard, who](const pane::Event& event) {
      heard.push_back(std::string(who) + " " + event.name + " " + std::string(event.payload));
    }));
  ASSERT_TRUE(app.listen_event("ombrelta://other", [&heard](const pane::Event&) { heard.push_back("other"); }));

  // The expected text shows the payload dumped compactly, with the non-ASCII bytes left as raw
  // UTF-8 rather than escaped.
  ASSERT_TRUE(app.emit_event("ombrelta://backup/new-file", json::array({"/p/a b.jpg", "/p/\xc3\xa9.png"})));
  EXPECT_EQ(heard, (std::vector<std::string>{
                       "first ombrelta://backup/new-file [\"/p/a b.jpg\",\"/p/\xc3\xa9.png\"]",
                       "second ombrelta://backup/new-file [\"/p/a b.jpg\",\"/p/\xc3\xa9.png\"]",
                       "third ombrelta://backup/new-file [\"/p/a b.jpg\",\"/p/\xc3\xa9.png\"]",
                   }));
}

TEST(NativeListeners, PayloadTextForEveryKindOfValue) {
  auto app = pane::testing::make_detached_app();
  std::string payload;
  // The listener stores the payload text, and the check follows each emit at once, so the listener
  // must have run by the time emit_event returns.
  ASSERT_TRUE(app.listen_event("e", [&payload](const pane::Event& event) { payload = event.payload; }));
  struct Case {
    json value;
    std::string text;
  };
  // Object keys are dumped in sorted order (b is given first but printed after a), a tab and
  // quotes are escaped, and the byte 0xff, which is not valid UTF-8, becomes the Unicode
  // replacement character.
  const Case cases[] = {
      {nullptr, "null"},
      {json::object(), "{}"},
      {json{{"b", 1}, {"a", {true, 2.5}}}, R"({"a":[true,2.5],"b":1})"},
      {"tab\there \"q\"", R"("tab\there \"q\"")"},
      // A path that is not UTF-8 (file names may be any bytes) must not make emit throw.
      {std::string("bad\xff"), "\"bad\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Cleared before each emit, so a listener that was not called shows as an empty string instead
    // of the previous case's text.
    payload.clear();
    ASSERT_TRUE(app.emit_event("e", c.value));
    EXPECT_EQ(payload, c.text);
  }
}

TEST(NativeListeners, HearWhatThePageEmits) {
  // The page's emit hands its payload on as JSON text taken from the call's arguments.
  auto app = pane::testing::make_detached_app();
  std::vector<std::string> heard;
  ASSERT_TRUE(app.listen_event("e", [&heard](const pane::Event& event) { heard.emplace_back(event.payload); }));
  // A body with no payload key and one with an explicit null both reach the listener as null, the
  // payload's keys come out sorted, a 300000-character string passes whole, and invalid UTF-8 is
  // replaced as in emit_event.
  const json bodies[] = {
      {{"event", "e"}},
      {{"event", "e"}, {"payload", nullptr}},
      {{"payload", {{"b", {1, "x"}}, {"a", std::string(300000, 'y')}}}, {"event", "e"}},
      {{"event", "e"}, {"payload", std::string("bad\xff")}},
  };
  for (const json& body : bodies) {
    std::optional<std::variant<pane::Answer, pane::CommandError>> outcome;
    pane::CommandCall call;
    call.command = "emit";
    call.body = body;
    call.app = app;
    call.window_label = call.webview_label = "main";
    // The responder only records the answer, and the check runs straight after handle_command
    // returns, so the plug-in must have answered by then.
    call.responder = pane::Responder([&outcome](std::variant<pane::Answer, pane::CommandError> answer) {
      outcome = std::move(answer);
    });
    ASSERT_TRUE(app.core().find_plugin("event")->handle_command(call));
    ASSERT_TRUE(outcome && std::holds_alternative<pane::Answer>(*outcome));
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"null", "null",
                                             R"({"a":")" + std::string(300000, 'y') + R"(","b":[1,"x"]})",
                                             "\"bad\xef\xbf\xbd\""}));
}

// The listener records its thread, and the worker compares that id with its own right after
// emit_event returns, so the check passes only if the listener ran synchronously on the emitting
// thread.
TEST(NativeListeners, RunOnTheEmittingThreadBeforeEmitReturns) {
  auto app = pane::testing::make_detached_app();
  std::thread::id ran_on;
  ASSERT_TRUE(app.listen_event("ombrelta://menu/upload",
                               [&ran_on](const pane::Event&) { ran_on = std::this_thread::get_id(); }));

  std::thread::id emitter;
  bool ran_before_return = false;
  std::thread worker([&] {
    emitter = std::this_thread::get_id();
    ASSERT_TRUE(app.emit_event("ombrelta://menu/upload", nullptr));
    ran_before_return = ran_on == emitter;
  });
  worker.join();
  EXPECT_TRUE(ran_before_return);
  // Shows the emit really came from a thread other than the test's, so the check above is not
  // trivially true.
  EXPECT_NE(emitter, std::this_thread::get_id());
}

// Of the three listeners on e, removed is unlistened before any emit and once removes itself
// during the first emit. The first emit therefore gives kept and once, and the second gives only
// kept.
TEST(NativeListeners, UnlistenStopsOneListenerEvenFromInsideItself) {
  auto app = pane::testing::make_detached_app();
  std::vector<std::string> heard;
  auto kept = app.listen_event("e", [&heard](const pane::Event&) { heard.push_back("kept"); });
  auto removed = app.listen_event("e", [&heard](const pane::Event&) { heard.push_back("removed"); });
  ASSERT_TRUE(kept && removed);
  EXPECT_NE(*kept, *removed);

  // A listener that unlistens itself (and listens anew) while it runs must not deadlock the bus.
  pane::EventId once = 0;
  // once is assigned after listen_event returns. The lambda captures it by reference, so when it
  // runs it unlistens its own id.
  auto listened = app.listen_event("e", [&](const pane::Event&) {
    heard.push_back("once");
    app.unlisten_event(once);
    ASSERT_TRUE(app.listen_event("later", [](const pane::Event&) {}));
  });
  ASSERT_TRUE(listened);
  once = *listened;

  app.unlisten_event(*removed);
  app.unlisten_event(9999);  // unknown ids are ignored
  ASSERT_TRUE(app.emit_event("e", nullptr));
  ASSERT_TRUE(app.emit_event("e", nullptr));
  EXPECT_EQ(heard, (std::vector<std::string>{"kept", "once", "kept"}));
}

// add_page records a handler id for each webview label and event name, and page_targets lists the
// labels holding at least one handler for a name. The labels are sorted here because their order
// is not part of the check.
TEST(EventBus, PageListenersPerWebviewAndName) {
  pane::EventBus bus;
  auto targets = [&bus](std::string_view name) {
    auto found = bus.page_targets(name);
    std::sort(found.begin(), found.end());
    return found;
  };
  using Labels = std::vector<std::string>;

  bus.add_page("main", "a", 1);
  bus.add_page("main", "a", 2);
  bus.add_page("main", "a", 2);  // the same handler twice counts once
  bus.add_page("side", "a", 3);
  bus.add_page("side", "b", 4);
  EXPECT_EQ(targets("a"), (Labels{"main", "side"}));
  EXPECT_EQ(targets("b"), (Labels{"side"}));
  EXPECT_EQ(targets("c"), Labels{});

  // Handler 2 was stored once, so removing 1 leaves main as a target, and a single removal of 2 is
  // enough to drop it.
  bus.remove_page("main", "a", 1);
  EXPECT_EQ(targets("a"), (Labels{"main", "side"}));
  bus.remove_page("main", "a", 2);
  EXPECT_EQ(targets("a"), (Labels{"side"}));
  bus.remove_page("main", "b", 4);   // another webview's handler
  bus.remove_page("gone", "a", 3);   // unknown webview
  EXPECT_EQ(targets("b"), (Labels{"side"}));

  bus.clear_page("side");  // a new document in that webview
  EXPECT_EQ(targets("a"), Labels{});
  EXPECT_EQ(targets("b"), Labels{});
  // After clear_page the webview can register handlers again as before.
  bus.add_page("side", "b", 5);
  EXPECT_EQ(targets("b"), (Labels{"side"}));
}

}  // namespace

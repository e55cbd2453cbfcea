// The notification plug-in's page commands against a stand-in notification service on a private
// session bus: what reaches the service, what a missing or hung service gives, and what the commands
// without a desktop counterpart answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "pane/core/context.hpp"
#include "pane/core/testing.hpp"
#include "pane/plugins/plugins.hpp"
#include "tests/support/plugin_call.hpp"
#include "tests/support/session_bus.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::call_plugin;

class NotificationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = new test_support::PrivateSessionBus();
    bus_->become_session_bus();
  }
  // `std::exchange` clears `bus_` before the old bus is deleted, so the static pointer does not
  // point at a destroyed bus afterwards.
  static void TearDownTestSuite() { delete std::exchange(bus_, nullptr); }

  // The product name set here is the first argument of every Notify call the tests expect, as in
  // "Notify('Example', ...)".
  static pane::GeneratedContext context() {
    pane::GeneratedContext context;
    context.config.product_name = "Example";
    return context;
  }

  // The answer comes back as text: "= " followed by the JSON result, or "! " followed by the
  // error.
  std::string call(const std::string& command, json body = json::object()) {
    return call_plugin(*plugin_, app_, command, std::move(body)).text();
  }

  // The Notify calls the service received, as GVariant text.
  static std::vector<std::string> printed(const test_support::StandInService& service) {
    // Each entry is the method name followed by its parameters in GVariant text form, for example
    // "Notify('Example', 0, '', 'last', '', [], {}, -1)". This lets a whole sequence of calls be
    // compared as plain strings.
    std::vector<std::string> calls;
    for (const auto& received : service.calls()) {
      // With FALSE, `g_variant_print` leaves out type annotations. This keeps the expected strings
      // short.
      base::GCharsPtr text(g_variant_print(received.parameters.get(), FALSE));
      calls.push_back(received.method + text.get());
    }
    return calls;
  }

  // This pointer is shared by every test in the suite and is only valid between SetUpTestSuite and
  // TearDownTestSuite.
  static test_support::PrivateSessionBus* bus_;
  pane::ApplicationHandle app_ = pane::testing::make_detached_app({}, context());
  // This is the plug-in with its default timeout. The hung-service test builds its own plug-in
  // with a 300 ms timeout instead.
  std::unique_ptr<pane::Plugin> plugin_ = pane::plugins::make_notification_plugin();
};

test_support::PrivateSessionBus* NotificationTest::bus_ = nullptr;

// The arguments follow the desktop notification Notify signature: app name, replaced id (0), icon,
// summary, body, actions, hints and expiry (-1). The action objects are flattened into alternating
// id and label strings. "tag" and "data" leave no trace, and the hints stay empty.
TEST_F(NotificationTest, NotifyShowAndBatchReachTheServiceInOrder) {
  auto service = test_support::notification_service(bus_->address());
  // What a page's `new Notification(title, options)` sends: the options the service has no use for are ignored.
  EXPECT_EQ(call("notify", {{"title", "Upload done"},
                            {"body", "3 photos \u2014 saved"},
                            {"icon", "dialog-information"},
                            {"tag", "upload"},
                            {"data", {{"id", 7}}},
                            {"actions", {{{"action", "open"}, {"title", "Open"}}, {{"action", "later"}, {"title", "Later"}}}}}),
            "= null");
  // A null body arrives as an empty string, and with no icon or actions given those fields are
  // empty as well.
  EXPECT_EQ(call("show", {{"title", "Plain"}, {"body", nullptr}}), "= null");
  // Each item of a batch becomes its own Notify call, in list order, after the calls before it.
  EXPECT_EQ(call("batch", {{"notifications", {{{"title", "one"}}, {{"title", "two"}, {"body", "2"}}}}}), "= null");
  // The commands answer "= null" without the service's records being checked first, so the test
  // waits until all four calls have been recorded. That is 1 notify + 1 show + 2 batch items.
  ASSERT_TRUE(service->wait_for_calls(4));
  EXPECT_EQ(printed(*service),
            (std::vector<std::string>{
                "Notify('Example', 0, 'dialog-information', 'Upload done', '3 photos \u2014 saved', "
                "['open', 'Open', 'later', 'Later'], {}, -1)",
                "Notify('Example', 0, '', 'Plain', '', [], {}, -1)",
                "Notify('Example', 0, '', 'one', '', [], {}, -1)",
                "Notify('Example', 0, '', 'two', '2', [], {}, -1)",
            }));
}

TEST_F(NotificationTest, BadOptionsAreRefusedBeforeAnythingIsShown) {
  auto service = test_support::notification_service(bus_->address());
  // This is the shared tail of both `actions` errors. It names the shape a valid `actions` value
  // must have.
  const std::string actions_shape = "expected a sequence of {action, title} texts";
  // Each case pairs a request with the exact error text. The error names the offending key and
  // command, and the reason is either a missing key or the type that was found against the type
  // expected.
  const std::pair<json, std::string> cases[] = {
      {{{"command", "notify"}, {"args", json::object()}},
       "! invalid args `title` for command `notify`: command notify missing required key title"},
      {{{"command", "show"}, {"args", {{"title", 5}}}},
       "! invalid args `title` for command `show`: invalid type: integer `5`, expected a string"},
      {{{"command", "notify"}, {"args", {{"title", "t"}, {"body", json::array()}}}},
       "! invalid args `body` for command `notify`: invalid type: sequence, expected a string"},
      {{{"command", "notify"}, {"args", {{"title", "t"}, {"actions", "open"}}}},
       "! invalid args `actions` for command `notify`: invalid type: string \"open\", " + actions_shape},
      {{{"command", "notify"}, {"args", {{"title", "t"}, {"actions", {{{"action", "open"}}}}}}},
       "! invalid args `actions` for command `notify`: invalid type: map, " + actions_shape},
      {{{"command", "batch"}, {"args", {{"notifications", {{"title", "t"}}}}}},
       "! invalid args `notifications` for command `batch`: invalid type: map, expected a sequence"},
      // One bad item stops the whole batch, the good one before it included.
      {{{"command", "batch"}, {"args", {{"notifications", {{{"title", "fine"}}, {{"body", "no title"}}}}}}},
       "! invalid args `title` for command `batch`: command batch missing required key title"},
  };
  // Streaming the request into the failure message shows which case failed, since every case runs
  // in the same loop.
  for (const auto& [request, answer] : cases) EXPECT_EQ(call(request["command"], request["args"]), answer) << request.dump();
  // A raw bytes body cannot supply named keys, so the first required key, `title`, is reported as
  // missing a value.
  EXPECT_EQ(call_plugin(*plugin_, app_, "notify", pane::RawBytes{0x7b}).text(),
            "! invalid args `title` for command `notify`: command notify expected a value for key title but the IPC "
            "call used a bytes payload");
  // A call that did reach it comes after every refused one.
  EXPECT_EQ(call("notify", {{"title", "last"}}), "= null");
  // Exactly one recorded call shows that none of the refused requests sent anything. That includes
  // the batch whose first item was valid.
  ASSERT_TRUE(service->wait_for_calls(1));
  EXPECT_EQ(printed(*service), std::vector<std::string>{"Notify('Example', 0, '', 'last', '', [], {}, -1)"});
}

// The permission commands always report granted, the list queries answer empty lists, and the rest
// answer null. Their arguments are still checked for shape, as the failing cases at the end show.
TEST_F(NotificationTest, CommandsWithoutADesktopCounterpartAnswerWhatTheyMeanHere) {
  const std::pair<std::pair<std::string, json>, std::string> cases[] = {
      {{"is_permission_granted", json::object()}, "= true"},
      {{"request_permission", json::object()}, "= \"granted\""},
      {{"permission_state", json::object()}, "= \"granted\""},
      {{"check_permissions", json::object()}, "= \"granted\""},
      {{"get_pending", json::object()}, "= []"},
      {{"get_active", json::object()}, "= []"},
      {{"list_channels", json::object()}, "= []"},
      {{"cancel", {{"notifications", {1, 2}}}}, "= null"},
      {{"remove_active", {{"notifications", {{{"id", 1}}}}}}, "= null"},
      {{"register_action_types", {{"types", json::array()}}}, "= null"},
      {{"register_listener", {{"event", "actionPerformed"}, {"handler", 3}}}, "= null"},
      {{"create_channel", {{"id", "news"}, {"name", "News"}}}, "= null"},
      {{"delete_channel", {{"id", "news"}}}, "= null"},
      {{"cancel", json::object()}, "! invalid args `notifications` for command `cancel`: command cancel missing required key notifications"},
      {{"remove_active", {{"notifications", 1}}},
       "! invalid args `notifications` for command `remove_active`: invalid type: integer `1`, expected a sequence"},
      {{"register_listener", {{"event", 1}}},
       "! invalid args `event` for command `register_listener`: invalid type: integer `1`, expected a string"},
      {{"create_channel", {{"id", "news"}}},
       "! invalid args `name` for command `create_channel`: command create_channel missing required key name"},
      {{"delete_channel", json::object()}, "! invalid args `id` for command `delete_channel`: command delete_channel missing required key id"},
  };
  for (const auto& [request, answer] : cases) EXPECT_EQ(call(request.first, request.second), answer) << request.first;
}

TEST_F(NotificationTest, AMissingServiceFailsWithTheBusReason) {
  const auto answer = call("notify", {{"title", "nobody listens"}});
  EXPECT_TRUE(answer.starts_with("! notify: the desktop's notification service did not show it: ")) << answer;
  EXPECT_NE(answer.find("org.freedesktop.Notifications"), std::string::npos) << answer;
}

TEST_F(NotificationTest, AHungServiceTimesOutWhileTheMainLoopRuns) {
  auto hung = test_support::notification_service(bus_->address(), /*answers=*/false);
  auto plugin = pane::plugins::make_notification_plugin_with_timeout(300ms);
  int ticks = 0;
  // The capture-less lambda converts to a GSourceFunc. It counts main-loop iterations every 10 ms
  // through the pointer to `ticks`.
  guint ticker = g_timeout_add(10, [](gpointer count) -> gboolean { ++*static_cast<int*>(count); return G_SOURCE_CONTINUE; }, &ticks);

  // The call is started but not awaited. Its result is filled in later, from the main loop.
  auto result = test_support::start_plugin_call(*plugin, app_, "notify", json{{"title", "into the void"}});
  EXPECT_FALSE(result->answered()) << "the call must not wait on the main loop";
  // The loop has to run for the result to arrive. The call stays unanswered until the main loop
  // delivers its outcome.
  ASSERT_TRUE(test_support::run_main_loop_until([&] { return result->answered(); }));
  // The source is removed while `ticks` is still in scope, so the callback can no longer write
  // through a pointer to a finished local.
  g_source_remove(ticker);
  EXPECT_EQ(result->text(), "! notify: the desktop's notification service did not show it: no answer within 300 ms");
  // The timeout came from the service's silence, not from a call that never left: the service did
  // receive it.
  EXPECT_TRUE(hung->wait_for_calls(1));
  // A 300 ms wait at 10 ms ticks leaves room for about 30 ticks. Requiring only 5 allows for a
  // slow machine but still fails if the call blocked the loop.
  EXPECT_GE(ticks, 5) << "the main loop went on while the service kept the answer";
}

}  // namespace

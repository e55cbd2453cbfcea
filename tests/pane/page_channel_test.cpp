// A channel of a call: named by the callback id the page passed, open until the calling document goes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pane/core/app_core.hpp"
#include "pane/core/page_channel.hpp"
#include "pane/core/testing.hpp"

namespace {

using json = nlohmann::json;

// Both labels are "main", so `document_gone("main")` below closes the channels this call makes.
pane::CommandCall call_with(const pane::ApplicationHandle& app, json body) {
  pane::CommandCall call;
  call.command = "watch";
  call.body = std::move(body);
  call.app = app;
  call.window_label = call.webview_label = "main";
  return call;
}

// The callback id must fit in a u32. 4000000000 passes, 5000000000 exceeds 4294967295 and is
// refused, and the string "7" is refused rather than converted.
TEST(PageChannel, IsNamedByTheCallbackArgument) {
  auto app = pane::testing::make_detached_app();
  const struct {
    json body;
    std::string error;  // empty: a channel
  } cases[] = {
      {{{"onEvent", 4000000000u}}, ""},
      {json::object(), "invalid args `onEvent` for command `watch`: command watch missing required key onEvent"},
      {{{"onEvent", "7"}}, "invalid args `onEvent` for command `watch`: invalid type: string \"7\", expected u32"},
      {{{"onEvent", 5000000000u}},
       "invalid args `onEvent` for command `watch`: invalid value: integer `5000000000`, expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    // The result converts to false on failure, and `error().message` then holds the same text that
    // a command answer would carry.
    auto channel = pane::PageChannel::from_argument(call_with(app, c.body), "onEvent");
    if (c.error.empty()) {
      ASSERT_TRUE(channel);
      EXPECT_EQ(channel->id(), 4000000000u);
    } else {
      ASSERT_FALSE(channel);
      EXPECT_EQ(channel.error().message, c.error);
    }
  }
}

TEST(PageChannel, ClosesWhenTheCallingDocumentGoes) {
  auto app = pane::testing::make_detached_app();
  auto channel = pane::PageChannel::from_argument(call_with(app, {{"onEvent", 1}}), "onEvent");
  ASSERT_TRUE(channel);
  EXPECT_TRUE(channel->is_open());
  EXPECT_TRUE(channel->send({{"n", 1}}));

  // Only the document labelled "main" goes, and every channel made from its calls closes with it.
  app.core().document_gone("main");
  EXPECT_FALSE(channel->is_open());
  // Once closed, `send` reports failure instead of delivering.
  EXPECT_FALSE(channel->send({{"n", 2}}));
  // A channel made by the next document is open again.
  auto next = pane::PageChannel::from_argument(call_with(app, {{"onEvent", 1}}), "onEvent");
  EXPECT_TRUE(next->is_open());
}

}  // namespace

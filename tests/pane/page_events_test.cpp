// Events between pages and the shell in real webviews: small and large payloads reach every listening
// page whole and in the order they were sent, a page's large emit reaches the shell's and the pages'
// listeners, and a posted payload that is not the JSON text it claims to be is refused and emits nothing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "pane/core/event_bus.hpp"
#include "pane/core/ipc_router.hpp"
#include "tests/support/framework_pages.hpp"

namespace {

using json = nlohmann::json;

class PageEvents : public test_support::FrameworkPages {
 protected:
  void SetUp() override {
    FrameworkPages::SetUp();
    if (IsSkipped()) return;
    open(pane::new_app_builder(), granting({"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit"}),
         {"main", "other"});
  }

  // The page keeps what its listener of `name` hears in window.heard.
  void listen(const std::string& label, const std::string& name) {
    ASSERT_EQ(settle(label, "window.heard = []; await window.__PANE__.event.listen(" + json(name).dump() +
                                ", (e) => window.heard.push(e.payload)); return true;"),
              true);
  }
};

// `repeats` times seven bytes of one-, two- and four-byte UTF-8 characters; the page builds the same.
std::string pattern(std::size_t repeats) {
  std::string text;
  for (std::size_t i = 0; i < repeats; ++i) text += "x\xc3\xa9\xf0\x9f\x98\x80";
  return text;
}
constexpr const char* page_pattern = "const pattern = (n) => 'x\\u00e9\\u{1F600}'.repeat(n);";

TEST_F(PageEvents, SmallAndLargePayloadsReachEveryListeningPageWholeAndInOrder) {
  for (const char* label : {"main", "other"}) listen(label, "e");
  const std::size_t large = pane::INLINE_EVENT_PAYLOAD / 7 + 1, larger = 5 * 1024 * 1024 / 7;
  ASSERT_TRUE(app_.emit_event("e", "first"));
  ASSERT_TRUE(app_.emit_event("e", json{{"text", pattern(larger)}, {"n", 1}}));
  ASSERT_TRUE(app_.emit_event("e", "behind the large one"));
  ASSERT_TRUE(app_.emit_event("e", json::array({pattern(large)})));
  ASSERT_TRUE(app_.emit_event("e", nullptr));
  const std::string check = std::string(page_pattern) + R"js(
const h = window.heard;
return h.length !== 5 ? h.length : [h[0], h[1].text === pattern()js" + std::to_string(larger) + R"js() && h[1].n === 1,
                                    h[2], h[3][0] === pattern()js" + std::to_string(large) + R"js(), h[4]];
)js";
  for (const char* label : {"main", "other"}) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(test_support::wait_for_script(views_[label], "window.heard.length === 5"));
    EXPECT_EQ(settle(label, check), json::array({"first", true, "behind the large one", true, nullptr}));
  }
  EXPECT_EQ(app_.core().transfers.size(), 0u);  // every page fetched its payloads
}

TEST_F(PageEvents, APagesLargeEmitReachesTheShellAndEveryPage) {
  std::vector<std::string> heard;
  ASSERT_TRUE(app_.listen_event("big", [&heard](const pane::Event& event) { heard.emplace_back(event.payload); }));
  listen("other", "big");
  const std::size_t repeats = 3 * 1024 * 1024 / 7;
  EXPECT_EQ(settle("main", std::string(page_pattern) + "return await window.__PANE__.event.emit('big', {text: pattern(" +
                               std::to_string(repeats) + "), list: [1, 'two', null]});"),
            nullptr);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(json::parse(heard[0]), (json{{"text", pattern(repeats)}, {"list", {1, "two", nullptr}}}));
  ASSERT_TRUE(test_support::wait_for_script(views_["other"], "window.heard.length === 1"));
  EXPECT_EQ(settle("other", std::string(page_pattern) + "return window.heard[0].text === pattern(" +
                                std::to_string(repeats) + ") && window.heard[0].list[1];"),
            "two");
}

TEST_F(PageEvents, APostedPayloadMustBeTheJsonTextItsSizeSays) {
  std::vector<std::string> heard;
  ASSERT_TRUE(app_.listen_event("e", [&heard](const pane::Event& event) { heard.emplace_back(event.payload); }));
  // Each row posts `bytes` (a JS expression) for a call that says `size`; the page gets the error text.
  const std::string deep = "'['.repeat(513) + ']'.repeat(513)";
  struct Row {
    std::string bytes, size, error;
  };
  const Row rows[] = {
      {"'{\"a\": tru' + ' '.repeat(300000) + '}'", "", "not valid JSON at byte 10: invalid literal"},
      {deep, "", "more than 512 levels of nesting"},
      {"'\"\\\\ud800\"' + ' '.repeat(300000)", "", "not valid JSON at byte 8: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
      {"'[1]' + ' '.repeat(300000)", "bytes.length + 1", "fewer bytes than its `size`"},
      {"'[1]' + ' '.repeat(3000000)", "bytes.length - 1", "more bytes than its `size`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    const std::string size = row.size.empty() ? "bytes.length" : row.size;
    const json got = settle("main", "const bytes = new TextEncoder().encode(" + row.bytes + ");\n"
                                    "return await window.__PANE__.__upload('plugin:event|emit', "
                                    "{event: 'e', size: " + size + ", __transfer: true}, bytes).then("
                                    "(v) => ({value: v}), (e) => String(e));");
    EXPECT_EQ(got, "invalid args `payload` for command `emit`: " + row.error);
  }
  EXPECT_EQ(settle("main", "return await window.__PANE__.core.invoke('plugin:event|emit', "
                           "{event: 'e', size: 268435457, __transfer: true}).catch(String);"),
            pane::call_too_large_text("emit"));
  EXPECT_EQ(settle("main", "return await window.__PANE__.core.invoke('plugin:event|emit', "
                           "{event: 'e', __transfer: true}).catch(String);"),
            "invalid args `size` for command `emit`: command emit missing required key size");
  EXPECT_TRUE(heard.empty());
}

}  // namespace

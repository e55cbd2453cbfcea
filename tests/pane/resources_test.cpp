// Page-owned handles: typed lookup, close (also as the page's "plugin:resources|close"), and every
// handle of a webview gone with its document.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/glob.hpp"
#include "pane/core/app_core.hpp"
#include "pane/core/ipc_router.hpp"
#include "pane/core/resources.hpp"
#include "pane/core/testing.hpp"

namespace {

using json = nlohmann::json;

// A resource type whose resource_kind text shows up in the table's mismatch message; the shared
// counter it holds lets a test count how many owners of the object remain.
struct OpenFile {
  static constexpr std::string_view resource_kind = "open file";
  explicit OpenFile(std::shared_ptr<int> alive) : alive(std::move(alive)) {}
  std::shared_ptr<int> alive;  // its use count tells whether the object still exists
};
// A second, stateless kind, used to ask for the wrong type and to fill tables with a handle of its
// own.
struct LineIterator {
  static constexpr std::string_view resource_kind = "line iterator";
};

// Each add gives a distinct id. A typed get fails when the stored kind differs from the one asked
// for. Close removes only the table's entry, so copies already handed out keep the object alive.
TEST(ResourceTable, TypedLookupAndClose) {
  pane::ResourceTable table;
  auto alive = std::make_shared<int>(0);
  const auto file = table.add(std::make_shared<OpenFile>(alive));
  const auto lines = table.add(std::make_shared<LineIterator>());
  EXPECT_NE(file, lines);

  ASSERT_TRUE(table.get<OpenFile>(file));
  // Asking for the wrong type leaves the entry in place, and the error names both kinds by their
  // resource_kind text.
  auto wrong = table.get<LineIterator>(file);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message,
            "resource id " + std::to_string(file) + " is of kind `open file`, expected `line iterator`");

  // A holder (a worker, say) keeps the object while the page closes the handle.
  auto held = *table.get<OpenFile>(file);
  // Close drops only the table's reference. The count of 2 is the local alive plus the member
  // inside the OpenFile still owned by held. Resetting held destroys the object, which brings the
  // count down to 1.
  ASSERT_TRUE(table.close(file));
  EXPECT_EQ(alive.use_count(), 2);
  held.reset();
  EXPECT_EQ(alive.use_count(), 1);

  // An id that is already closed and one never issued both read as "not open", with the same text
  // from close and from get.
  for (pane::ResourceId gone : {file, pane::ResourceId{999999}}) {
    auto closed = table.close(gone);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message, "resource id " + std::to_string(gone) + " is not open");
    EXPECT_EQ(table.get<OpenFile>(gone).error().message, closed.error().message);
  }
  // Only the LineIterator remains, so the failed closes and lookups changed nothing.
  EXPECT_EQ(table.size(), 1u);
}

// Each webview label has its own table. document_gone discards that label's table with its
// handles, and the next table() call for the label gives a fresh, empty one.
TEST(ResourceStore, EveryHandleOfAWebviewGoesWithItsDocument) {
  pane::ResourceStore store;
  auto alive = std::make_shared<int>(0);
  auto main = store.table("main");
  const auto id = main->add(std::make_shared<OpenFile>(alive));
  const auto other = store.table("other")->add(std::make_shared<LineIterator>());
  EXPECT_FALSE(store.table("other")->get<LineIterator>(id));  // another webview's table

  store.document_gone("main");
  // A count back at 1 means the OpenFile was destroyed when its document went, because nothing
  // else held it.
  EXPECT_EQ(alive.use_count(), 1);
  EXPECT_FALSE(store.table("main")->get<OpenFile>(id));  // the new document's table is empty
  EXPECT_TRUE(store.table("other")->get<LineIterator>(other));

  // A worker that still holds the old document's table adds a late handle: dropped at once.
  const auto late = main->add(std::make_shared<OpenFile>(alive));
  // The count stays at 1, so the add to the discarded table kept no reference to the object.
  EXPECT_EQ(alive.use_count(), 1);
  EXPECT_FALSE(main->get<OpenFile>(late));
  EXPECT_FALSE(store.table("main")->get<OpenFile>(late));

  // clear_all empties every label's table, including one whose document is still current.
  store.clear_all();
  EXPECT_FALSE(store.table("other")->get<LineIterator>(other));
}

// close goes the full IPC path. The router checks the grant for window "main" from a local origin,
// reads rid as an unsigned 64-bit integer, and answers through the Responder.
TEST(ResourcesFacility, ThePageClosesAHandleByItsId) {
  auto app = pane::testing::make_detached_app();
  auto& core = app.core();
  // The manifest flag and a grant entry whose window pattern matches "main" let the router admit
  // this command from the main window.
  core.context.access.own_manifest_present = true;
  core.context.access.grant.allowed["plugin:resources|close"] = {
      {.origin = pane::LocalOrigin{}, .window_patterns = {*base::GlobPattern::compile("main")}}};

  // Sends one close request and flattens the outcome to "value: …" or "error: …". text is read
  // right after the call, so the test relies on the responder running before route_ipc_request
  // returns.
  auto close = [&core](json body) {
    std::string text;
    pane::Responder responder([&text](std::variant<pane::Answer, pane::CommandError> outcome) {
      if (auto* error = std::get_if<pane::CommandError>(&outcome))
        text = "error: " + error->message;
      else
        text = "value: " + std::get<json>(std::get<pane::Answer>(outcome)).dump();
    });
    pane::route_ipc_request(core,
                            {.key = core.ipc_key,
                             .command = "plugin:resources|close",
                             .body = std::move(body),
                             .window_label = "main",
                             .webview_label = "main",
                             .origin = pane::caller_origin(core, "pane://localhost/index.html")},
                            std::move(responder));
    return text;
  };

  const auto id = core.resources.table("main")->add(std::make_shared<LineIterator>());
  const std::string rid = std::to_string(id);
  // A successful close answers JSON null. Closing the same id again fails as not open.
  EXPECT_EQ(close({{"rid", id}}), "value: null");
  EXPECT_EQ(close({{"rid", id}}), "error: resource id " + rid + " is not open");

  // A new handle is added so the refused calls below can be seen to leave it open.
  core.resources.table("main")->add(std::make_shared<LineIterator>());
  const struct {
    json body;
    std::string text;
  } refused[] = {
      {json::object(), "error: invalid args `rid` for command `close`: command close missing required key rid"},
      {{{"rid", "7"}},
       "error: invalid args `rid` for command `close`: invalid type: string \"7\", expected u64"},
      {{{"rid", -1}},
       "error: invalid args `rid` for command `close`: invalid value: integer `-1`, expected u64"},
      {{{"rid", 1.5}},
       "error: invalid args `rid` for command `close`: invalid type: floating point `1.5`, expected u64"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(close(c.body), c.text);
  }
  EXPECT_EQ(core.resources.table("main")->size(), 1u);  // a refused call closes nothing

  // The document goes (the load commit of the next one): its handles go with it.
  core.document_gone("main");
  EXPECT_EQ(core.resources.table("main")->size(), 0u);
}

}  // namespace

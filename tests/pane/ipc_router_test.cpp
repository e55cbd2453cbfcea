// One page call through the router: the key check, the access decision, and the way to a facility, a
// plug-in or the command dispatcher, with the texts the page receives.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/glob.hpp"
#include "pane/core/app_core.hpp"
#include "pane/core/builder.hpp"
#include "pane/core/ipc_router.hpp"
#include "pane/core/testing.hpp"

namespace {

using json = nlohmann::json;
using Outcome = std::variant<pane::Answer, pane::CommandError>;

// What the dispatcher saw; it is a plain function, so it records here.
struct Seen {
  // The command as it arrived, the body as passed on, and the window label of the call.
  std::string command;
  pane::InvokeBody body;
  std::string window;
  std::vector<std::optional<std::uint64_t>> scopes;  // of the grant entries the call carries
};
// Global because the dispatcher is a plain function with no capture; the fixture clears it for
// each test.
std::vector<Seen> dispatched;

// Records every call that reaches it and answers only "echo"; the false it returns for the rest
// becomes "Command ... not found", as missing_cmd shows below.
bool test_dispatcher(pane::CommandCall& call) {
  std::vector<std::optional<std::uint64_t>> scopes;
  // Only the scope ids are kept, one per grant entry, in the order the call carries them.
  for (const auto& grant : call.grants) scopes.push_back(grant.scope_id);
  dispatched.push_back({call.command, call.body, call.window_label, std::move(scopes)});
  if (call.command != "echo") return false;
  call.responder.resolve("echoed");
  return true;
}

// Answers its commands with the command name it received.
class ProbePlugin final : public pane::Plugin {
 public:
  // Registers "ping" and a name that itself holds '|', so the key must be split only at its first
  // '|'; each command answers with call.command.
  ProbePlugin() {
    for (const char* command : {"ping", "ping|a|b"})
      add_command(command, [](pane::CommandCall& call) { call.responder.resolve(call.command); });
  }
  std::string_view name() const override { return "probe"; }
};

// A grant entry for the app's own pages in windows matching the glob window, tagged with scope so
// the tests can tell which entry admitted a call.
pane::GrantEntry local_entry(const char* window, std::uint64_t scope) {
  return {.origin = pane::LocalOrigin{},
          .window_patterns = {*base::GlobPattern::compile(window)},
          .webview_patterns = {},
          .scope_id = scope};
}

// Every key the tests call is granted to the window "main" from the own pages, except "secret".
pane::AccessTables access_tables() {
  pane::AccessTables tables;
  tables.own_manifest_present = true;
  for (const char* key : {"missing_cmd", "plugin:tray|show", "plugin:probe|ping", "plugin:probe|ping|a|b",
                          "plugin:probe|missing", "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit"})
    tables.grant.allowed[key] = {local_entry("main", 1)};
  // echo has two entries, scope 7 for main and 8 for windows matching other-*, so the scope a call
  // carries shows which entry admitted it.
  tables.grant.allowed["echo"] = {local_entry("main", 7), local_entry("other-*", 8)};
  return tables;
}

// An address of the app's own pages; caller_origin maps it to the local origin the grants admit.
constexpr const char* own_page = "pane://localhost/index.html";

class IpcRouter : public ::testing::Test {
 protected:
  // The dispatcher and plug-in go on the builder before the app is made; the access tables are
  // replaced afterwards, and the record is cleared so no earlier test's calls show.
  IpcRouter() {
    auto builder = pane::new_app_builder();
    pane::set_command_dispatcher(builder, test_dispatcher);
    pane::register_plugin(builder, std::make_unique<ProbePlugin>());
    app_ = pane::testing::make_detached_app(std::move(builder));
    core().context.access = access_tables();
    dispatched.clear();
  }

  pane::AppCore& core() const { return app_.core(); }

  // What one routed call gave: the router's outcome, how often the responder ran, and its last
  // answer; the counters are shared so the responder can fill them after call returns.
  struct Reply {
    pane::IpcOutcome outcome;
    std::shared_ptr<int> answers = std::make_shared<int>(0);
    std::shared_ptr<std::optional<Outcome>> answer = std::make_shared<std::optional<Outcome>>();

    // "error: TEXT" or "value: JSON"; empty when unanswered.
    std::string text() const {
      // Empty text means the responder never ran, as for a dropped call.
      if (!*answer) return "";
      if (const auto* error = std::get_if<pane::CommandError>(&**answer)) return "error: " + error->message;
      const auto& value = std::get<pane::Answer>(**answer);
      // A text answer is shown as a JSON string so it compares like JSON answers: ping gives
      // value: "ping".
      if (const auto* text = std::get_if<pane::TextAnswer>(&value)) return "value: " + json(text->text).dump();
      return "value: " + std::get<json>(value).dump();
    }
  };

  // Defaults describe a call from the main window on an own page with the correct key; each test
  // overrides only what it varies.
  Reply call(std::string command, pane::InvokeBody body = json::object(), std::string window = "main",
             std::string page = own_page, std::optional<std::string> key = std::nullopt) const {
    Reply reply;
    pane::Responder responder([answers = reply.answers, answer = reply.answer](Outcome outcome) {
      ++*answers;
      *answer = std::move(outcome);
    });
    // window serves as both window and webview label; the origin is derived from the page address.
    pane::IpcRequest request{.key = key ? *key : core().ipc_key,
                             .command = std::move(command),
                             .body = std::move(body),
                             .window_label = window,
                             .webview_label = window,
                             .origin = pane::caller_origin(core(), page)};
    // The outcome is known at once; the answer may come now or later through the responder.
    reply.outcome = pane::route_ipc_request(core(), std::move(request), std::move(responder));
    return reply;
  }

  pane::ApplicationHandle app_;
};

TEST_F(IpcRouter, AWrongKeyGetsNoAnswerAtAll) {
  const std::string key = core().ipc_key;
  std::string flipped = key;
  // Only index 19 changes, so the key keeps its length and differs in one character.
  flipped[19] = flipped[19] == 'a' ? 'b' : 'a';
  // Five wrong keys: one character different, one extra, one missing, empty, and twenty NUL
  // characters.
  const std::string wrong_keys[] = {flipped, key + "a", key.substr(0, 19), "", std::string(20, '\0')};
  for (const auto& wrong : wrong_keys) {
    // An allowed command, an ungranted one, a plug-in command and the channel fetch, which passes
    // without a grant under the right key; a wrong key drops them all alike.
    for (const char* command : {"echo", "secret", "plugin:tray|show", pane::CHANNEL_FETCH_COMMAND.data()}) {
      SCOPED_TRACE(std::string(command) + " with a key of " + std::to_string(wrong.size()) + " characters");
      auto reply = call(command, json::object(), "main", own_page, wrong);
      // Dropped means nothing reaches the page, not even a refusal.
      EXPECT_EQ(reply.outcome, pane::IpcOutcome::dropped);
      EXPECT_EQ(*reply.answers, 0);
    }
  }
  EXPECT_TRUE(dispatched.empty());
}

TEST_F(IpcRouter, AnswersAndRefusalTexts) {
  struct Case {
    std::string command, window, page, text;
  };
  const Case cases[] = {
      {"plugin:probe|ping", "main", own_page, R"(value: "ping")"},
      // The key is split at the first '|'.
      {"plugin:probe|ping|a|b", "main", own_page, R"(value: "ping|a|b")"},
      {"plugin:probe|missing", "main", own_page, "error: Command missing not found"},
      {"plugin:tray|show", "main", own_page, "error: plugin tray not found"},
      {"missing_cmd", "main", own_page, "error: Command missing_cmd not found"},
      {"echo", "main", own_page, R"(value: "echoed")"},
      // The grant does not list the key, the window or the origin.
      {"secret", "main", own_page, "error: Command secret not allowed by ACL"},
      {"plugin:probe|pong", "main", own_page, "error: Command plugin:probe|pong not allowed by ACL"},
      {"echo", "third", own_page, "error: Command echo not allowed by ACL"},
      {"echo", "main", "https://service.example/app", "error: Command echo not allowed by ACL"},
      {"echo", "main", "not a url", "error: Command echo not allowed by ACL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.window + " at " + c.page);
    auto reply = call(c.command, json::object(), c.window, c.page);
    // Every case, admitted or refused, is answered exactly once.
    EXPECT_EQ(reply.outcome, pane::IpcOutcome::answered_or_pending);
    EXPECT_EQ(*reply.answers, 1);
    EXPECT_EQ(reply.text(), c.text);
  }
  // Refused calls never reach the dispatcher.
  ASSERT_EQ(dispatched.size(), 2u);
  // Of all the cases only missing_cmd and the granted echo reach the dispatcher; plug-in commands
  // go to their plug-in and refusals stop before.
  EXPECT_EQ(dispatched[0].command, "missing_cmd");
  EXPECT_EQ(dispatched[1].command, "echo");
}

TEST_F(IpcRouter, ChannelFetchPassesWithoutAGrant) {
  // The grant has no entry for it, so its admission cannot come from the grant.
  ASSERT_FALSE(core().context.access.grant.allowed.contains(pane::CHANNEL_FETCH_COMMAND));
  for (const char* page : {own_page, "https://elsewhere.example/"}) {
    SCOPED_TRACE(page);
    auto reply = call(std::string(pane::CHANNEL_FETCH_COMMAND), json::object(), "main", page);
    EXPECT_EQ(*reply.answers, 1);
    // Only the absence of the ACL refusal is checked; what channel fetch answers to an empty body
    // is left open.
    EXPECT_EQ(reply.text().find("not allowed by ACL"), std::string::npos) << reply.text();
  }
}

TEST_F(IpcRouter, DispatcherGetsTheBodyAndTheAdmittingGrantEntries) {
  const json arguments = {{"path", "/tmp/a b.png"}, {"n", {1, 2}}};
  const pane::RawBytes bytes = {0, 255, 10, 0};
  ASSERT_EQ(call("echo", arguments).text(), R"(value: "echoed")");
  // other-2 matches other-* but not main, so only the entry with scope 8 admits it; the raw bytes
  // must pass through unchanged.
  ASSERT_EQ(call("echo", bytes, "other-2").text(), R"(value: "echoed")");

  ASSERT_EQ(dispatched.size(), 2u);
  EXPECT_EQ(dispatched[0].window, "main");
  EXPECT_EQ(std::get<json>(dispatched[0].body), arguments);
  // Only the admitting entry is carried: main matches the entry with scope 7 and not other-*.
  EXPECT_EQ(dispatched[0].scopes, (std::vector<std::optional<std::uint64_t>>{7}));
  EXPECT_EQ(dispatched[1].window, "other-2");
  EXPECT_EQ(std::get<pane::RawBytes>(dispatched[1].body), bytes);
  EXPECT_EQ(dispatched[1].scopes, (std::vector<std::optional<std::uint64_t>>{8}));
}

TEST_F(IpcRouter, EventFacilityListensUnlistensAndEmits) {
  std::vector<std::string> payloads;
  // An app listener for the same event shows what an emit from the page delivers.
  ASSERT_TRUE(app_.listen_event("ombrelta://menu/upload",
                                [&payloads](const pane::Event& event) { payloads.emplace_back(event.payload); }));
  // Bodies as the bridge parses them from the page's JSON text.
  auto body = [](const char* text) { return json::parse(text); };
  struct Step {
    const char* command;
    const char* body;
    std::string text;
    std::vector<std::string> targets;  // webviews listening afterwards
  };
  // Steps depend on the state the one before left: listening with handler 5 adds main; emit keeps
  // it; unlisten keyed by handler instead of eventId is refused and main stays; eventId 5 removes
  // it; a negative handler and a name with a space add nothing.
  const Step steps[] = {
      {"plugin:event|listen", R"({"event":"ombrelta://menu/upload","handler":5})", "value: 5", {"main"}},
      {"plugin:event|emit", R"({"event":"ombrelta://menu/upload","payload":{"a":1}})", "value: null", {"main"}},
      {"plugin:event|unlisten", R"({"event":"ombrelta://menu/upload","handler":5})",
       "error: invalid args `eventId` for command `unlisten`: expected an id", {"main"}},
      {"plugin:event|unlisten", R"({"event":"ombrelta://menu/upload","eventId":5})", "value: 5", {}},
      {"plugin:event|listen", R"({"event":"ombrelta://menu/upload","handler":-1})",
       "error: invalid args `handler` for command `listen`: expected an id", {}},
      {"plugin:event|listen", R"({"event":"menu upload","handler":1})",
       "error: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.", {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.command) + " " + step.body);
    EXPECT_EQ(call(step.command, body(step.body)).text(), step.text);
    EXPECT_EQ(core().events.page_targets("ombrelta://menu/upload"), step.targets);
  }
  // Only the one emit reached the listener, its payload as compact JSON text.
  EXPECT_EQ(payloads, std::vector<std::string>{R"({"a":1})"});
}

}  // namespace

namespace {

// What the page script posts after the key, read as the bridge reads it: the refusal text or the body.
std::string read_call(std::string_view head, std::string_view body) {
  // The head is what follows the key: a type letter, then the command name as a JSON string, as
  // the rows below show.
  auto read = pane::read_ipc_head(head);
  if (!read) return "refused: " + read.error();
  auto arguments = pane::read_ipc_body(*read, body);
  if (!arguments) return "refused: " + arguments.error();
  // A byte body is reported by its length, a JSON body by its compact dump.
  if (const auto* bytes = std::get_if<pane::RawBytes>(&*arguments))
    return read->command + " bytes " + std::to_string(bytes->size());
  return read->command + " " + std::get<json>(*arguments).dump();
}

TEST(IpcMessage, NameAndArgumentsAreReadWholeOrTheCallIsRefused) {
  // 513 brackets deep is one level past 512, counting the arguments as the first level; stripping
  // one pair gives 512, which is accepted.
  const std::string deep = std::string(513, '[') + std::string(513, ']');
  // In the rows, the escaped surrogate pair becomes the four UTF-8 bytes of one character; the
  // byte body NUL, C3 BF, 'a' is three code points, 0, 255 and 97, so three bytes, while C4 80 is
  // U+0100 and refused.
  const std::pair<std::string, std::string> rows[][1] = {
      {{read_call(R"(j"cmd_target_url")", "{}"), R"(cmd_target_url {})"}},
      {{read_call(R"(j"plugin:event|emit")", R"({"event":"a","payload":[1]})"),
        R"(plugin:event|emit {"event":"a","payload":[1]})"}},
      {{read_call(R"(j"\ud83d\ude00")", "null"), "\xF0\x9F\x98\x80 null"}},
      // The arguments themselves are the first level.
      {{read_call(R"(j"c")", deep), "refused: invalid args `args` for command `c`: more than 512 levels of nesting"}},
      {{read_call(R"(j"c")", deep.substr(1, deep.size() - 2)), "c " + deep.substr(1, deep.size() - 2)}},
      // A body that does not parse is never taken for "no arguments".
      {{read_call(R"(j"cmd_start_backup_watch")", R"({"folder":"/nonexistent\ud800"})"),
        "refused: invalid args `args` for command `cmd_start_backup_watch`: not valid JSON at byte 30: invalid "
        "string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"}},
      {{read_call(R"(j"c")", "undefined"), "refused: invalid args `args` for command `c`: not valid JSON at byte 1: "
                                           "invalid literal"}},
      // A name that is not whole text: escaped lone halves, or raw text cut short on its way.
      {{read_call(R"(j"cmd_target_url\ud800")", "{}"), "refused: Command name is not valid text"}},
      {{read_call(R"(j"cmd_target_url)", "{}"), "refused: Command name is not valid text"}},
      {{read_call(R"(j["cmd_target_url"])", "{}"), "refused: Command name is not valid text"}},
      {{read_call(R"(x"c")", "{}"), "refused: Malformed bridge call"}},
      {{read_call("", "{}"), "refused: Malformed bridge call"}},
      // Bytes travel as code points 0-255; zero bytes included.
      {{read_call(R"(b"c")", std::string("\0\xC3\xBF" "a", 4)), "c bytes 3"}},
      {{read_call(R"(b"c")", "\xC4\x80"), "refused: invalid args `args` for command `c`: the bytes hold a code point "
                                         "above 255"}},
  };
  // Each row is a one-element array so the loop can bind its pair by structured binding.
  for (const auto& [row] : rows) EXPECT_EQ(row.first, row.second);
}

TEST(IpcMessage, OneCallCarriesAtMost256MiB) {
  const std::string too_large = "refused: invalid args `args` for command `c`: more than 268435456 bytes (256 MiB), "
                                "the most one call may carry";
  // Nine characters are the "refused: " prefix read_call adds, so the rest must equal
  // call_too_large_text exactly.
  EXPECT_EQ(pane::call_too_large_text("c"), too_large.substr(9));
  // One byte past CALL_SIZE_LIMIT, the smallest body that must be refused.
  std::string text(pane::CALL_SIZE_LIMIT + 1, ' ');
  EXPECT_EQ(read_call(R"(j"c")", text), too_large);
}

}  // namespace

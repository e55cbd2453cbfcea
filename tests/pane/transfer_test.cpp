// Transfers through the framework's URL scheme: the ticket table's rules, a page receiving a command's
// bytes (whole, or an error, never a part) and posting its own, and the scheme refusing every request
// that is not the ticket's own.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <string>

#include "pane/core/transfer.hpp"
#include "tests/support/framework_pages.hpp"

namespace {

using json = nlohmann::json;
using pane::TransferTickets;

// Claims one byte but yields none when read; the ticket table tests below only need a download
// side to issue a ticket with.
class NoSource final : public pane::TransferSource {
 public:
  std::uint64_t size() const override { return 1; }
  std::expected<std::size_t, std::string> read(std::span<char>) override { return 0; }
};

// Each row issues a fresh ticket for webview "main" and the page's origin, lets `before` tamper
// with the ticket, the table or the document, then takes it with the row's webview, origin, method
// and time, and checks the refusal status and how many tickets are still waiting.
TEST(TransferTickets, AreUsedOnceByTheirOwnWebviewOriginAndMethodWhileTheirDocumentLives) {
  const auto now = TransferTickets::Clock::now();
  constexpr std::string_view origin = "https://ombrelta.example";
  struct Row {
    const char* what;
    bool upload;
    std::function<void(TransferTickets&, pane::ResourceTable&, std::string&)> before;
    std::string_view webview, origin, method;
    // Added to the issue time when taking, for the rows at the edge of the lifetime.
    TransferTickets::Clock::duration later;
    unsigned refused;  // 0: the transfer is taken
    std::size_t left;  // tickets still waiting afterwards
  };
  const auto nothing = [](TransferTickets&, pane::ResourceTable&, std::string&) {};
  // Traced from the rows: a ticket that does not match exactly, or that belongs to another
  // webview, gives 404; a wrong or empty origin gives 403; any method but GET for a download or
  // POST for an upload gives 405. A refused take leaves the ticket waiting (left 1), except where
  // the ticket is already gone: used, taken at exactly LIFETIME, or its document retired or gone.
  const Row rows[] = {
      {"its own request", false, nothing, "main", origin, "GET", {}, 0, 0},
      {"an upload's own request", true, nothing, "main", origin, "POST", {}, 0, 0},
      {"used twice", false,
       [&](TransferTickets& tickets, pane::ResourceTable&, std::string& ticket) {
         // Uses the ticket up before the row's own take, which must then find it used.
         ASSERT_TRUE(tickets.take(ticket, "main", origin, "GET", now));
       },
       "main", origin, "GET", {}, 404, 0},
      {"a guessed ticket", false, [](TransferTickets&, pane::ResourceTable&, std::string& ticket) { ticket[0] ^= 1; },
       "main", origin, "GET", {}, 404, 1},
      {"the ticket with more after it", false,
       [](TransferTickets&, pane::ResourceTable&, std::string& ticket) { ticket += "0"; }, "main", origin, "GET", {},
       404, 1},
      {"another webview", false, nothing, "other", origin, "GET", {}, 404, 1},
      {"another origin", false, nothing, "main", "https://elsewhere.example", "GET", {}, 403, 1},
      {"no origin (a no-cors request)", false, nothing, "main", "", "GET", {}, 403, 1},
      {"a download posted to", false, nothing, "main", origin, "POST", {}, 405, 1},
      {"an upload fetched", true, nothing, "main", origin, "GET", {}, 405, 1},
      {"another method", false, nothing, "main", origin, "PUT", {}, 405, 1},
      {"just before it expires", false, nothing, "main", origin, "GET", TransferTickets::LIFETIME - std::chrono::milliseconds(1), 0, 0},
      {"once it expired", false, nothing, "main", origin, "GET", TransferTickets::LIFETIME, 404, 0},
      {"its document retired", false,
       [](TransferTickets&, pane::ResourceTable& document, std::string&) { document.clear(/*retire=*/true); }, "main",
       origin, "GET", {}, 404, 0},
      {"its webview's document gone", false,
       [](TransferTickets& tickets, pane::ResourceTable&, std::string&) { tickets.document_gone("main"); }, "main",
       origin, "GET", {}, 404, 0},
      {"another webview's document gone", false,
       [](TransferTickets& tickets, pane::ResourceTable&, std::string&) { tickets.document_gone("other"); }, "main",
       origin, "GET", {}, 0, 0},
  };
  // A new table and document per row, so no row sees another's tickets or retirement.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TransferTickets tickets;
    auto document = std::make_shared<pane::ResourceTable>();
    pane::Transfer transfer;
    // A transfer with a sink is an upload, taken by POST; one with a source is a download, taken
    // by GET.
    if (row.upload)
      transfer.sink = std::shared_ptr<pane::TransferSink>();  // the method is all that is looked at here
    else
      transfer.source = std::make_shared<NoSource>();
    // Issued at `now`, the fixed base that every row's `later` is added to.
    std::string ticket = tickets.issue("main", std::string(origin), document, transfer, now);
    ASSERT_EQ(ticket.size(), 32u);
    ASSERT_EQ(ticket.find_first_not_of("0123456789abcdef"), std::string::npos);
    row.before(tickets, *document, ticket);
    // "just before it expires" at LIFETIME minus 1 ms is taken while "once it expired" at exactly
    // LIFETIME is refused, so a ticket lives strictly less than LIFETIME.
    auto taken = tickets.take(ticket, row.webview, row.origin, row.method, now + row.later);
    if (row.refused == 0) {
      // The streamed message is only built when the expectation fails, so `error()` is read only
      // when there is an error.
      EXPECT_TRUE(taken) << taken.error().text;
    } else {
      ASSERT_FALSE(taken);
      EXPECT_EQ(taken.error().status, row.refused) << taken.error().text;
      // Every refusal also carries a text, which the scheme tests below see as the response body.
      EXPECT_FALSE(taken.error().text.empty());
    }
    // A take that succeeds removes the ticket, so the successful rows all expect 0.
    EXPECT_EQ(tickets.size(), row.left);
  }
}

// Two tickets 10 s apart: expiring at now + LIFETIME drops the first, whose age is exactly
// LIFETIME, and keeps the second, aged LIFETIME minus 10 s. `expire` reports true when it removed
// something; after the second is taken the table is empty, so the last `expire` removes nothing
// and reports false.
TEST(TransferTickets, AreDrawnAtRandomAndExpireUnused) {
  TransferTickets tickets;
  const auto now = TransferTickets::Clock::now();
  auto document = std::make_shared<pane::ResourceTable>();
  // A download: a source and no sink.
  const auto first = tickets.issue("main", "pane://localhost", document, {std::make_shared<NoSource>(), nullptr}, now);
  const auto second = tickets.issue("main", "pane://localhost", document, {std::make_shared<NoSource>(), nullptr},
                                    now + std::chrono::seconds(10));
  EXPECT_NE(first, second);
  EXPECT_TRUE(tickets.expire(now + TransferTickets::LIFETIME));
  EXPECT_FALSE(tickets.take(first, "main", "pane://localhost", "GET", now));
  EXPECT_TRUE(tickets.take(second, "main", "pane://localhost", "GET", now));
  EXPECT_FALSE(tickets.expire(now));
}

// The origin keeps scheme, host and a port only when it is not the scheme's default (8443 stays,
// 80 for http goes), and drops path, query and fragment. A URL with no host gives "null", an
// unparsable one an empty string, which a take refuses with 403.
TEST(TransferTickets, BindTheOriginThatTheDocumentsRequestsCarry) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://ombrelta.example/app?x#y", "https://ombrelta.example"},
      {"https://ombrelta.example:8443/", "https://ombrelta.example:8443"},
      {"http://127.0.0.1:80/", "http://127.0.0.1"},
      {"pane://localhost/index.html", "pane://localhost"},
      {"about:blank", "null"},
      {"not a url", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(pane::request_origin_of(url), origin) << url;
}

// ---- in a real webview ----

// Bytes 'a' to 'z' over and over; `give` of them, or one more, or one fewer, or an error after a piece.
class PatternSource final : public pane::TransferSource {
 public:
  // exact ends at size(), shorter one byte before it, longer one byte after it, and failing errors
  // once 1 MiB has been read.
  enum class Ending { exact, shorter, longer, failing };
  PatternSource(std::uint64_t size, Ending ending, bool text) : size_(size), ending_(ending), text_(text) {}
  std::uint64_t size() const override { return size_; }
  bool is_text() const override { return text_; }
  std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
    // The error comes only after the first MiB, so the page has already received a piece when the
    // download fails.
    if (ending_ == Ending::failing && at_ >= 1024 * 1024) return std::unexpected(std::string("the disk went away"));
    // For shorter and longer the bytes read differ from the declared size() by one, which the page
    // must see as an error and never as a short or long answer.
    const std::uint64_t end = ending_ == Ending::shorter ? size_ - 1 : ending_ == Ending::longer ? size_ + 1 : size_;
    std::size_t n = 0;
    // Each byte follows the absolute position `at_`, so the pattern runs on across reads; the
    // page's check compares byte i with 97 + i % 26.
    for (; n < buffer.size() && at_ < end; ++n, ++at_) buffer[n] = static_cast<char>('a' + at_ % 26);
    return n;
  }

 private:
  // `at_` counts the bytes handed out so far across every read.
  std::uint64_t size_, at_ = 0;
  Ending ending_;
  bool text_;
};

// What the page posted, as the sink saw it.
struct Received {
  // Locked by the sink on each write and finish and by the test when it reads the result.
  std::mutex mutex;
  std::string bytes;
  bool finished = false;
} received;

class RecordingSink final : public pane::TransferSink {
 public:
  std::expected<void, pane::CommandError> write(std::string_view bytes) override {
    std::lock_guard lock(received.mutex);
    // The limit is 3 MiB: the 2 MiB + 3 upload fits, while the 4 MiB one is refused at its first 1
    // MiB piece (2 MiB + 3 + 1 MiB is over 3 MiB); this error text is what the page's promise
    // rejects with.
    if (received.bytes.size() + bytes.size() > 3 * 1024 * 1024) return std::unexpected(pane::CommandError{"the sink is full"});
    received.bytes.append(bytes);
    return {};
  }
  // Answers with the total byte count held, which the page receives as the upload's value.
  pane::CommandResult finish() override {
    std::lock_guard lock(received.mutex);
    received.finished = true;
    return json{{"received", received.bytes.size()}};
  }
};

// The dispatcher returns true when it handles the command and false otherwise. "give" answers with
// a download of pattern bytes and "take" with an upload into a RecordingSink, each tied to the
// calling document's resource table.
bool transfer_commands(pane::CommandCall& call) {
  // `std::get` throws if the body holds no JSON.
  const json args = std::get<json>(call.body);
  if (call.command == "give") {
    static const std::map<std::string, PatternSource::Ending> endings = {{"exact", PatternSource::Ending::exact},
                                                                         {"shorter", PatternSource::Ending::shorter},
                                                                         {"longer", PatternSource::Ending::longer},
                                                                         {"failing", PatternSource::Ending::failing}};
    // The parsed values and the resource table are captured by value, so the answer does not
    // depend on `call` or `args` once they are gone; an unknown "ending" makes `at` throw before
    // any answer is given.
    call.answer_blocking([size = args.value("size", std::uint64_t{0}), ending = endings.at(args.value("ending", "exact")),
                          text = args.value("text", false), table = call.resources()]() -> pane::CommandResult {
      return pane::TransferAnswer{.document = table, .source = std::make_shared<PatternSource>(size, ending, text)};
    });
    return true;
  }
  if (call.command == "take") {
    call.answer_blocking([table = call.resources()]() -> pane::CommandResult {
      return pane::TransferAnswer{.document = table, .sink = std::make_shared<RecordingSink>()};
    });
    return true;
  }
  return false;
}

// Opens an app with the webviews "main" and "other", dispatching to `transfer_commands`.
class TransferScheme : public test_support::FrameworkPages {
 protected:
  void SetUp() override {
    FrameworkPages::SetUp();
    // The base may skip the test, and then no app is opened.
    if (IsSkipped()) return;
    pane::AppBuilder builder = pane::new_app_builder();
    pane::set_command_dispatcher(builder, transfer_commands);
    open(std::move(builder), {}, {"main", "other"});
    // `received` is a global, so each test starts with it emptied.
    std::lock_guard lock(received.mutex);
    received.bytes.clear();
    received.finished = false;
  }

  // A download ticket of `size` pattern bytes for the webview's document, as the bridge issues it.
  std::string ticket_for(const std::string& label, std::uint64_t size = 5) {
    // Parks a download straight in the app's core, as the bridge does when a command answers with
    // a TransferAnswer.
    auto& core = app_.core();
    auto marker = pane::park_transfer(core, label,
                                      pane::TransferAnswer{.document = core.resources.table(label),
                                                           .source = std::make_shared<PatternSource>(
                                                               size, PatternSource::Ending::exact, false)});
    return std::get<json>(marker).value("__PANE_TRANSFER__", "");
  }
};

// The page's view of a fetch: the status and body text, or that it failed.
constexpr std::string_view fetch_text = R"js(
const fetched = (url, options) => fetch(url, options).then(
    (r) => r.text().then((text) => ({status: r.status, text}), (e) => ({status: r.status, broken: String(e)})),
    (e) => ({failed: String(e)}));
)js";

// Every ending is tried as bytes; exact is also tried as text, which arrives as a string instead
// of a Uint8Array.
TEST_F(TransferScheme, APageReceivesTheWholeAnswerOrAnErrorNeverAPart) {
  const std::string check = R"js(
const check = async (args) => {
  try {
    const got = await window.__PANE__.core.invoke('give', args);
    const bytes = typeof got === 'string' ? new TextEncoder().encode(got) : got;
    let same = bytes.length === args.size;
    for (let i = 0; same && i < bytes.length; i++) same = bytes[i] === 97 + i % 26;
    return {kind: typeof got === 'string' ? 'text' : got instanceof Uint8Array ? 'bytes' : typeof got, same};
  } catch (error) {
    return {error: String(error)};
  }
};
)js";
  constexpr std::uint64_t size = 5 * 1024 * 1024 + 7;  // more than the read-ahead, not whole pieces
  struct Row {
    const char* ending;
    bool text;
    json expected;
  };
  // Whatever the length gone wrong or the read error, the page sees only a rejection whose text
  // starts with "the transfer did not complete: ".
  const Row rows[] = {
      {"exact", false, {{"kind", "bytes"}, {"same", true}}},
      {"exact", true, {{"kind", "text"}, {"same", true}}},
      {"shorter", false, {{"error", true}}},
      {"longer", false, {{"error", true}}},
      {"failing", false, {{"error", true}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.ending) + (row.text ? " text" : " bytes"));
    const json args = {{"size", size}, {"ending", row.ending}, {"text", row.text}};
    // `settle` runs the script in the named webview and returns the JSON value it resolves to.
    const json got = settle("main", check + "return await check(" + args.dump() + ");");
    if (row.expected.contains("error")) {
      ASSERT_TRUE(got.contains("error")) << got.dump();
      EXPECT_TRUE(got["error"].get<std::string>().starts_with("the transfer did not complete: ")) << got.dump();
    } else {
      EXPECT_EQ(got, row.expected);
    }
  }
  // With no "ending" the dispatcher takes "exact", so size 0 gives an empty Uint8Array that still
  // counts as the same.
  EXPECT_EQ(settle("main", check + "return await check({size: 0});"), (json{{"kind", "bytes"}, {"same", true}}));
  // Every download's ticket has been taken, including those that failed, so none is left waiting.
  EXPECT_EQ(app_.core().transfers.size(), 0u);
}

TEST_F(TransferScheme, RefusesEveryRequestButTheTicketsOwnAndTouchesNothingWhenItDoes) {
  // `gone` belongs to "main" too but is left unused until main's document is replaced.
  const std::string mine = ticket_for("main"), theirs = ticket_for("other"), gone = ticket_for("main");
  ASSERT_TRUE(mine.starts_with("pane://transfer/")) << mine;
  // Each in turn: refusals first, then the request that takes the ticket, then that one again.
  const std::pair<std::string, json> requests[] = {
      {"fetched('pane://transfer/')", {{"status", 400}, {"text", "no transfer ticket"}}},
      {"fetched('pane://transfer/00000000000000000000000000000000')",
       {{"status", 404}, {"text", "no such transfer: the ticket is unknown, used or expired"}}},
      {"fetched(" + json(theirs).dump() + ")",
       {{"status", 404}, {"text", "no such transfer: the ticket is unknown, used or expired"}}},
      {"fetched(" + json(mine).dump() + ", {method: 'POST', body: 'x'})",
       {{"status", 405}, {"text", "the transfer takes GET requests only"}}},
      {"fetch(" + json(mine).dump() + ", {mode: 'no-cors'}).then((r) => r.type)", "opaque"},
      {"fetched(" + json(mine).dump() + ")", {{"status", 200}, {"text", "abcde"}}},
      {"fetched(" + json(mine).dump() + ")",
       {{"status", 404}, {"text", "no such transfer: the ticket is unknown, used or expired"}}},
  };
  // The order matters: the refusals, the no-cors fetch (whose opaque answer hides the refusal) and
  // the POST must all leave `mine` waiting for the GET that takes it with 200, after which the
  // last request finds it used.
  for (const auto& [request, expected] : requests) {
    SCOPED_TRACE(request);
    EXPECT_EQ(settle("main", std::string(fetch_text) + "return await " + request + ";"), expected);
  }
  // The other webview's ticket was left as it was; the gone document's went with it.
  EXPECT_EQ(settle("other", std::string(fetch_text) + "return await fetched(" + json(theirs).dump() + ");"),
            (json{{"status", 200}, {"text", "abcde"}}));
  // Loading "main" again replaces its document, and `gone` goes with it.
  load("main");
  EXPECT_EQ(settle("main", std::string(fetch_text) + "return await fetched(" + json(gone).dump() + ");"),
            (json{{"status", 404}, {"text", "no such transfer: the ticket is unknown, used or expired"}}));
}

// `__upload` sends the bytes in pieces no larger than `marker.piece`; posting a piece answers with
// the next piece's marker under a new ticket, and each ticket takes one POST only.
TEST_F(TransferScheme, APagePostsItsBytesAndGetsTheSinksAnswer) {
  const std::string script = R"js(
const bytes = new Uint8Array(2 * 1024 * 1024 + 3);
for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31) & 255;
const tooMany = new Uint8Array(4 * 1024 * 1024);
const settle = (p) => p.then((value) => ({value}), (error) => ({error: String(error)}));
const posted = await settle(window.__PANE__.__upload('take', {}, bytes));
const full = await settle(window.__PANE__.__upload('take', {}, tooMany));
// A piece over the marker's size, and a piece's ticket used again, by hand.
const marker = await window.__PANE__.core.invoke('take', {});
const post = (url, body) => fetch(url, {method: 'POST', body}).then(async (r) => ({status: r.status, text: await r.text()}));
const oversized = await post(marker.__PANE_TRANSFER__, new Uint8Array(marker.piece + 1));
const next = await window.__PANE__.core.invoke('take', {});
const first = JSON.parse((await post(next.__PANE_TRANSFER__, new Uint8Array(1))).text);
const again = await post(next.__PANE_TRANSFER__ + '?last', new Uint8Array(1));
return {posted, full, piece: marker.piece, oversized, nextIsMarker: first.upload === true && first.__PANE_TRANSFER__ !== next.__PANE_TRANSFER__, again};
)js";
  // The script awaits every step in turn, so the sink sees the uploads in the script's order.
  const json got = settle("main", script);
  // The sink's finish reports 2 MiB + 3, the whole of the first upload.
  EXPECT_EQ(got["posted"], json({{"value", {{"received", 2 * 1024 * 1024 + 3}}}}));
  EXPECT_EQ(got["full"], json({{"error", "the sink is full"}}));
  EXPECT_EQ(got["piece"], 1024 * 1024);
  // The limit in the text is the marker's piece of 1 MiB; one byte over it is refused with 413.
  EXPECT_EQ(got["oversized"], json({{"status", 413}, {"text", "a piece of an upload holds at most 1048576 bytes"}}));
  EXPECT_EQ(got["nextIsMarker"], true);
  // The ticket of the piece already posted is refused whatever follows it in the URL.
  EXPECT_EQ(got["again"], json({{"status", 404}, {"text", "no such transfer: the ticket is unknown, used or expired"}}));
  std::lock_guard lock(received.mutex);
  ASSERT_EQ(received.bytes.size(), 2u * 1024 * 1024 + 3 + 1);  // the second refused at its first piece; one byte by hand
  for (std::size_t i = 0; i < 2 * 1024 * 1024 + 3; ++i)
    ASSERT_EQ(static_cast<unsigned char>(received.bytes[i]), (i * 31) & 255) << i;
}

}  // namespace

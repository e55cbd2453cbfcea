/*
 * Tests the channel store, which splits long answers into pieces that a page fetches one at a
 * time. The store can be used directly or through a detached app's core. Parking an answer decides
 * whether it stays inline or becomes a channel whose marker the page then fetches through the core
 * plug-in's "fetch" command. Pieces are tied to the webview that opened them. A channel closes
 * after its last piece, a failed piece, or the end of that webview's document.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "pane/core/app_core.hpp"
#include "pane/core/channels.hpp"
#include "pane/core/testing.hpp"
#include "tests/support/main_loop.hpp"

namespace {

using json = nlohmann::json;
using pane::ChannelStore;

TEST(ChannelStore, PiecesJoinToTheTextWithoutSplittingUtf8) {
  // A two-byte character straddles the first piece boundary.
  std::string text(ChannelStore::PIECE_SIZE - 1, 'a');
  // With PIECE_SIZE − 1 bytes before it, this two-byte character would straddle the first cut. The
  // total is 2 × PIECE_SIZE + 1 bytes, giving three pieces.
  text += "\xC3\xA9";
  text += std::string(ChannelStore::PIECE_SIZE, 'b');
  ChannelStore store;
  auto opened = store.open("main", text);
  ASSERT_EQ(opened.pieces, 3u);
  std::string joined;
  for (std::size_t i = 0; i < opened.pieces; ++i) {
    auto piece = store.take_piece("main", opened.id);
    ASSERT_TRUE(piece);
    // A continuation byte matches 10xxxxxx, so masking with 0xC0 giving 0x80 would mean the piece
    // began inside a character.
    EXPECT_NE(static_cast<unsigned char>(piece->text.front()) & 0xC0, 0x80) << "piece " << i << " starts mid-sequence";
    joined += piece->text;
  }
  EXPECT_EQ(joined, text);
  EXPECT_FALSE(store.take_piece("main", opened.id)) << "the channel closes with its last piece";
}

TEST(ChannelStore, OnlyTheOwningWebviewTakesPiecesAndItsDocumentEndClosesThem) {
  ChannelStore store;
  auto opened = store.open("main", std::string(ChannelStore::PIECE_SIZE + 1, 'x'));
  // A piece is refused to another webview label and to a wrong id.
  EXPECT_FALSE(store.take_piece("other", opened.id));
  EXPECT_FALSE(store.take_piece("main", opened.id + 1));
  EXPECT_TRUE(store.take_piece("main", opened.id));
  // Ends every channel the webview owns.
  store.close_all("main");
  EXPECT_FALSE(store.take_piece("main", opened.id));
}

// Pieces "piece 0", "piece 1", ...; the piece `failing` is an error instead. Records where it ran.
class NumberedPieces final : public pane::PieceSource {
 public:
  // `failing` is an optional index; with no value, every piece succeeds.
  NumberedPieces(std::size_t pieces, std::optional<std::size_t> failing) : pieces_(pieces), failing_(failing) {}
  std::size_t pieces() const override { return pieces_; }
  std::expected<std::string, pane::CommandError> piece(std::size_t index) override {
    // Records any call made on the main thread, so the test can check that pieces are made
    // elsewhere.
    if (pane::on_main_thread()) on_main = true;
    if (index == failing_) return std::unexpected(pane::CommandError{"the source failed"});
    return "piece " + std::to_string(index);
  }
  bool on_main = false;

 private:
  std::size_t pieces_;
  std::optional<std::size_t> failing_;
};

// The page's channel-fetch call, answered (a pieced channel answers from a worker through the main loop).
std::variant<std::string, pane::CommandError> fetch(const pane::ApplicationHandle& app, std::uint64_t id) {
  std::optional<std::variant<pane::Answer, pane::CommandError>> outcome;
  pane::CommandCall call;
  call.command = "fetch";
  // The core plug-in finds the channel by this id and by the call's webview label.
  call.body = json{{"id", id}};
  call.app = app;
  call.window_label = call.webview_label = "main";
  call.responder = pane::Responder([&outcome](std::variant<pane::Answer, pane::CommandError> answer) {
    outcome = std::move(answer);
  });
  // The call must be accepted; the answer arrives later through the responder.
  EXPECT_TRUE(app.core().find_plugin("__pane__")->handle_command(call));
  // Runs the main loop until the responder fires, with 20 as the limit. If it never fires, the
  // caller sees "no answer".
  test_support::run_main_loop_until([&] { return outcome.has_value(); }, 20);
  if (!outcome) return pane::CommandError{"no answer"};
  if (auto* error = std::get_if<pane::CommandError>(&*outcome)) return *error;
  return std::get<pane::TextAnswer>(std::get<pane::Answer>(*outcome)).text;
}

std::uint64_t channel_of(const pane::Answer& marker) {
  const auto& value = std::get<json>(marker);
  // Reads the channel id out of a parked answer's marker object; throws if the answer stayed
  // inline.
  return value.at("__PANE_CHANNEL__").get<std::uint64_t>();
}

TEST(ChannelStore, ParksLargeAndPiecedTextsOnly) {
  ChannelStore store;
  const std::string small(ChannelStore::PIECE_SIZE, 's');
  // A text of exactly PIECE_SIZE bytes stays inline, as do JSON answers.
  auto kept = store.park("main", pane::TextAnswer{small});
  ASSERT_TRUE(std::holds_alternative<pane::TextAnswer>(kept));
  EXPECT_EQ(std::get<pane::TextAnswer>(kept).text, small);
  EXPECT_EQ(std::get<json>(store.park("main", json{{"a", 1}})), (json{{"a", 1}}));

  // One byte over PIECE_SIZE becomes a channel of two pieces.
  const auto large = store.park("main", pane::TextAnswer{small + "l"});
  EXPECT_EQ(std::get<json>(large).at("pieces"), 2);
  // A pieced answer always becomes a channel, with the source's own piece count.
  const auto pieced = store.park("main", pane::PiecedAnswer{std::make_shared<NumberedPieces>(5, std::nullopt)});
  EXPECT_EQ(std::get<json>(pieced).at("pieces"), 5);
  EXPECT_NE(channel_of(large), channel_of(pieced));
}

TEST(ChannelStore, PiecedTextIsMadeOnAWorkerAsThePageFetchesIt) {
  auto app = pane::testing::make_detached_app();
  auto source = std::make_shared<NumberedPieces>(3, std::nullopt);
  const auto id = channel_of(app.core().channels.park("main", pane::PiecedAnswer{source}));
  for (const char* expected : {"piece 0", "piece 1", "piece 2"})
    EXPECT_EQ(std::get<std::string>(fetch(app, id)), expected);
  // No piece was made on the main thread.
  EXPECT_FALSE(source->on_main);
  EXPECT_EQ(std::get<pane::CommandError>(fetch(app, id)).message, "channel data not found");
  // A use count of 1 means the store dropped its shared_ptr to the source.
  EXPECT_EQ(source.use_count(), 1) << "the channel lets go of its source with its last piece";
}

TEST(ChannelStore, AFailedPieceOrTheDocumentsEndDropsThePiecedText) {
  auto app = pane::testing::make_detached_app();
  // A failed piece rejects the fetch, and the rest is never made.
  auto failing = std::make_shared<NumberedPieces>(4, 1);
  const auto broken = channel_of(app.core().channels.park("main", pane::PiecedAnswer{failing}));
  EXPECT_EQ(std::get<std::string>(fetch(app, broken)), "piece 0");
  EXPECT_EQ(std::get<pane::CommandError>(fetch(app, broken)).message, "the source failed");
  EXPECT_EQ(failing.use_count(), 1);
  EXPECT_EQ(std::get<pane::CommandError>(fetch(app, broken)).message, "channel data not found");

  // The document goes between two pieces: the source goes with it, at once.
  auto source = std::make_shared<NumberedPieces>(4, std::nullopt);
  const auto id = channel_of(app.core().channels.park("main", pane::PiecedAnswer{source}));
  EXPECT_EQ(std::get<std::string>(fetch(app, id)), "piece 0");
  // While the channel is open, both the test and the store hold the source.
  EXPECT_EQ(source.use_count(), 2);
  // Ending the document releases the source at once, between two fetches.
  app.core().document_gone("main");
  EXPECT_EQ(source.use_count(), 1);
  EXPECT_EQ(std::get<pane::CommandError>(fetch(app, id)).message, "channel data not found");
}

}  // namespace


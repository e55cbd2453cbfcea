#include <gtest/gtest.h>

#include <string>

#include "pane/core/channels.hpp"

namespace {

using pane::ChannelStore;

TEST(ChannelStore, PiecesJoinToTheTextWithoutSplittingUtf8) {
  // A two-byte character straddles the first piece boundary.
  std::string text(ChannelStore::PIECE_SIZE - 1, 'a');
  text += "\xC3\xA9";
  text += std::string(ChannelStore::PIECE_SIZE, 'b');
  ChannelStore store;
  auto opened = store.open("main", text);
  ASSERT_EQ(opened.pieces, 3u);
  std::string joined;
  for (std::size_t i = 0; i < opened.pieces; ++i) {
    auto piece = store.take_piece("main", opened.id);
    ASSERT_TRUE(piece);
    EXPECT_NE(static_cast<unsigned char>(piece->front()) & 0xC0, 0x80) << "piece " << i << " starts mid-sequence";
    joined += *piece;
  }
  EXPECT_EQ(joined, text);
  EXPECT_FALSE(store.take_piece("main", opened.id)) << "the channel closes with its last piece";
}

TEST(ChannelStore, OnlyTheOwningWebviewTakesPiecesAndItsDocumentEndClosesThem) {
  ChannelStore store;
  auto opened = store.open("main", std::string(ChannelStore::PIECE_SIZE + 1, 'x'));
  EXPECT_FALSE(store.take_piece("other", opened.id));
  EXPECT_FALSE(store.take_piece("main", opened.id + 1));
  EXPECT_TRUE(store.take_piece("main", opened.id));
  store.close_all("main");
  EXPECT_FALSE(store.take_piece("main", opened.id));
}

}  // namespace
